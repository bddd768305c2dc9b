local n = 2000000
local c = {}
for i = 1, n do c[i] = (i * 613) % 1000003 end
table.sort(c)
print(c[1] + 3 * c[n // 4] + 7 * c[n // 2] + 11 * c[n])
