class Node:
    def __init__(self, left, right):
        self.left = left
        self.right = right


def grow(d):
    if d == 0:
        return Node(0, 0)
    return Node(grow(d - 1), grow(d - 1))


def check(t, d):
    if d == 0:
        return 1
    return 1 + check(t.left, d - 1) + check(t.right, d - 1)


total = 0
for r in range(10):
    total += check(grow(12), 12)
print(total)
