-- Lua strings are immutable: the idiomatic append goes through a buffer.
local parts = {}
for i = 1, 1000000 do
  parts[#parts + 1] = "ab"
end
local s = table.concat(parts)
print(#s)
