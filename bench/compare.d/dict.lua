local d = {}
local n = 100000
for i = 1, n do d["k" .. i] = i end
local s = 0
for r = 1, 5 do
  for i = 1, n do s = s + d["k" .. i] end
end
print(s)
