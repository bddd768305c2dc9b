local n = 2000000
local inside = 0
for i = 1, n do
  local x = i * 0.6180339887498949
  x = x - math.floor(x)
  local y = i * 0.7548776662466927
  y = y - math.floor(y)
  if x * x + y * y <= 1.0 then inside = inside + 1 end
end
print(inside)
