d = {}
n = 100000
for i in range(1, n + 1):
    d["k" + str(i)] = i
s = 0
for r in range(5):
    for i in range(1, n + 1):
        s += d["k" + str(i)]
print(s)
