def add3(a, b, c):
    return a + b - c + 1
s = 0
for i in range(1, 1000001):
    s = add3(s, i, i)
print(s)
