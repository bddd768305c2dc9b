local words = {"Hello World", "the Quick brown fox", "JUMPS over", "a lazy dog 12345", "Kiv scripts"}
local n = 0
for i = 1, 300000 do
  local w = words[i % 5 + 1]
  n = n + #string.upper(w) + #string.lower(w)
end
print(n)
