local n = 120
local limit = 100
local total = 0
for py = 0, n - 1 do
  local ci = 2.0 * py / n - 1.0
  for px = 0, n - 1 do
    local cr = 2.5 * px / n - 2.0
    local zr, zi = 0.0, 0.0
    local k = 0
    while k < limit and zr * zr + zi * zi <= 4.0 do
      local t = zr * zr - zi * zi + cr
      zi = 2.0 * zr * zi + ci
      zr = t
      k = k + 1
    end
    total = total + k
  end
end
print(total)
