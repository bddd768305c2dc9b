local n = 100000
local a, r = {}, {}
for i = 1, n do a[i] = 0; r[i] = (i % 3) * 1.0 end
for j = 1, 20 do
  for i = 1, n do a[i] = a[i] + 1 end
  for i = 1, n do if r[i] > 1.5 then r[i] = r[i] * 2.0 end end
end
local s = 0
for i = 1, n do s = s + a[i] + r[i] end
print(math.floor(s))
