def g(k):
    return k


x = [1] * 100000
s = 0
for r in range(5):
    for e in x:
        s = s + g(1) + e
print(s)
