local t = {k = {}, v = {}}
for i = 1, 100000 do t.k[i] = 1; t.v[i] = 1 end
for r = 1, 10 do
  local v = t.v
  for i = 1, #v do v[i] = v[i] + 1 end
end
local s = 0
for i = 1, #t.v do s = s + t.v[i] end
print(s)
