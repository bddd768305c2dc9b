m = [[1] * 300 for i in range(300)]
s = 0
for r in range(10):
    for a in m:
        for b in a:
            s = s + b
        a[0] += 1
print(s)
