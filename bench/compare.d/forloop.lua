local s = 0
for i = 1, 10000000 do
  s = s + i - i + 1
end
print(s)
