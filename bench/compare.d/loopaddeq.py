x = [1] * 100000
for r in range(10):
    for i, e in enumerate(x):
        x[i] += 1
print(sum(x))
