from array import array
n = 100000
a = array("l", [0] * n)
r = array("d", [(i % 3) * 1.0 for i in range(1, n + 1)])
for j in range(20):
    a = array("l", [x + 1 for x in a])
    r = array("d", [x * 2.0 if x > 1.5 else x for x in r])
print(int(sum(a) + sum(r)))
