from array import array
n = 1000000
a = array("i", [3]) * n
b = array("i", [5]) * n
for r in range(10):
    c = array("i", [x * 2 + y for x, y in zip(a, b)])
print(sum(c))
