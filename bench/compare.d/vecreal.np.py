import numpy as np
n = 2000000
a = np.arange(1, n + 1, dtype=np.float64)
b = a * 0.5
for r in range(10):
    c = (a + b) * (a - b) / (a * b)
print(int(c.sum()))
