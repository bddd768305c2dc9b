i = 0
s = 0
while i < 5000000:
    i += 1
    s += 3
print(s)
