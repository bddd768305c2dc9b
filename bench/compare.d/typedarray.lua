local n = 1000000
local a, b = {}, {}
for i = 1, n do a[i] = 3; b[i] = 5 end
local c
for r = 1, 10 do
  c = {}
  for i = 1, n do c[i] = a[i] * 2 + b[i] end
end
local s = 0
for i = 1, n do s = s + c[i] end
print(s)
