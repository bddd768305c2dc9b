local n = 2000000
local a, b = {}, {}
for i = 1, n do a[i] = i * 1.0; b[i] = a[i] * 0.5 end
local c
for r = 1, 10 do
  c = {}
  for i = 1, n do c[i] = (a[i] + b[i]) * (a[i] - b[i]) / (a[i] * b[i]) end
end
local s = 0
for i = 1, n do s = s + c[i] end
print(math.floor(s))
