local Node = {}
Node.__index = Node
function Node.new(l, r) return setmetatable({left = l, right = r}, Node) end
local function grow(d)
  if d == 0 then return Node.new(0, 0) end
  return Node.new(grow(d - 1), grow(d - 1))
end
local function check(t, d)
  if d == 0 then return 1 end
  return 1 + check(t.left, d - 1) + check(t.right, d - 1)
end
local total = 0
for r = 1, 10 do
  total = total + check(grow(12), 12)
end
print(total)
