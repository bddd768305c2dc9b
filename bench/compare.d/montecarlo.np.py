import numpy as np
n = 2000000
i = np.arange(1, n + 1, dtype=np.float64)
x = i * 0.6180339887498949
x = x - np.floor(x)
y = i * 0.7548776662466927
y = y - np.floor(y)
print(int(np.count_nonzero(x * x + y * y <= 1.0)))
