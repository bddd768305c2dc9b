def keep(q):
    return q
x = [1, 2, 3]
for i in range(1000000):
    x = keep(x)
print(len(x))
