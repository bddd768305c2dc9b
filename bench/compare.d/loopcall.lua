local function g(k) return k end
local x = {}
for i = 1, 100000 do x[i] = 1 end
local s = 0
for r = 1, 5 do
  for i, e in ipairs(x) do s = s + g(1) + e end
end
print(s)
