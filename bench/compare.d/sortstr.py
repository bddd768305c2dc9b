n = 100000
s = ["k" + str((i * 7919) % 100003) for i in range(1, n + 1)]
t = sorted(s)
print(t[0] + t[n // 2 - 1] + t[n - 1])
