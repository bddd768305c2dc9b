x = [1] * 100000
for r in range(10):
    for i, e in enumerate(x):
        x[i] = e + 1
print(sum(x))
