n = 2000000
c = [(i * 613) % 1000003 for i in range(1, n + 1)]
s = sorted(c)
print(s[0] + 3 * s[n // 4 - 1] + 7 * s[n // 2 - 1] + 11 * s[n - 1])
