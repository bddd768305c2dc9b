t = {"k": [1] * 100000, "v": [1] * 100000}
for r in range(10):
    v = t["v"]
    for i, e in enumerate(v):
        v[i] += 1
print(sum(t["v"]))
