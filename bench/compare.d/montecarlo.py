import math
n = 2000000
inside = 0
for i in range(1, n + 1):
    x = i * 0.6180339887498949
    x = x - math.floor(x)
    y = i * 0.7548776662466927
    y = y - math.floor(y)
    if x * x + y * y <= 1.0:
        inside += 1
print(inside)
