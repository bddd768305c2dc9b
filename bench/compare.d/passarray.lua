local function keep(q)
  return q
end
local x = {1, 2, 3}
for i = 1, 1000000 do
  x = keep(x)
end
print(#x)
