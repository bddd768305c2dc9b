local a = {}
for i = 1, 1000 do a[i] = 0 end
for r = 1, 1000 do
  for i = 1, 1000 do
    a[i] = a[i] + i
  end
end
local s = 0
for i = 1, 1000 do s = s + a[i] end
print(s)
