local words = {"Héllo Wörld", "the Quïck bröwn fox", "JÜMPS ÖVER", "à lazy dög 12345", "Kiv scrîpts"}
local n = 0
for i = 1, 300000 do
  local w = words[i % 5 + 1]
  n = n + #string.upper(w) + #string.lower(w)
end
print(n)
