local m = {}
for i = 1, 300 do
  m[i] = {}
  for j = 1, 300 do m[i][j] = 1 end
end
local s = 0
for r = 1, 10 do
  for i, a in ipairs(m) do
    for j, b in ipairs(a) do s = s + b end
    a[1] = a[1] + 1
  end
end
print(s)
