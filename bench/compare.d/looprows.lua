local function g(k) return k end
local n = 20000
local names = {"a", "b", "c", "d", "e", "f", "h", "v"}
local t = {}
for i = 1, n do
  local row = {}
  for c, name in ipairs(names) do row[name] = c end
  t[i] = row
end
local s = 0
for r = 1, 5 do
  for i, row in ipairs(t) do s = s + row.v + g(1) end
end
print(s)
