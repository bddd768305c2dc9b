from array import array
n = 2000000
a = array("d", range(1, n + 1))
b = array("d", [x * 0.5 for x in a])
for r in range(10):
    c = array("d", [(x + y) * (x - y) / (x * y) for x, y in zip(a, b)])
print(int(sum(c)))
