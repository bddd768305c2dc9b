local x = {}
for i = 1, 100000 do x[i] = 1 end
for r = 1, 10 do
  for i, e in ipairs(x) do x[i] = e + 1 end
end
local s = 0
for i = 1, #x do s = s + x[i] end
print(s)
