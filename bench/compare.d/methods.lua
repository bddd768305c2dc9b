local Vec = {}
Vec.__index = Vec
function Vec.new(x, y) return setmetatable({x = x, y = y}, Vec) end
function Vec:bump(d) self.x = self.x + d end
function Vec:dot(o) return self.x * o.x + self.y * o.y end
local a = Vec.new(1, 2)
local b = Vec.new(3, 4)
local s = 0
for i = 1, 300000 do
  a:bump(1)
  s = s + a:dot(b) - 3 * i
end
print(s)
