def g(k):
    return k


n = 20000
names = ["a", "b", "c", "d", "e", "f", "h", "v"]
t = [{name: c + 1 for c, name in enumerate(names)} for i in range(n)]
s = 0
for r in range(5):
    for row in t:
        s = s + row["v"] + g(1)
print(s)
