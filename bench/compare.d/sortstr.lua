local n = 100000
local s = {}
for i = 1, n do s[i] = "k" .. ((i * 7919) % 100003) end
table.sort(s)
print(s[1] .. s[n // 2] .. s[n])
