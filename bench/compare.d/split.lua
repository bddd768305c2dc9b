local line = "alpha,beta,gamma,delta,epsilon,zeta,eta,theta,iota,kappa"
local n = 0
for i = 1, 200000 do
  local p = {}
  for w in string.gmatch(line .. "," .. i, "([^,]*)") do p[#p + 1] = w end
  n = n + #p + #p[11]
end
print(n)
