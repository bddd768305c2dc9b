local o = {items = {}}
for i = 1, 100000 do o.items[i] = 1 end
for r = 1, 10 do
  for i = 1, #o.items do o.items[i] = o.items[i] + 1 end
end
local s = 0
for i = 1, #o.items do s = s + o.items[i] end
print(s)
