a = [0] * 1000
for r in range(1000):
    for i in range(1000):
        a[i] = a[i] + i + 1
print(sum(a))
