local function add3(a, b, c)
  return a + b - c + 1
end
local s = 0
for i = 1, 1000000 do
  s = add3(s, i, i)
end
print(s)
