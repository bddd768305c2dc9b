class Vec:
    def __init__(self, x, y):
        self.x = x
        self.y = y

    def bump(self, d):
        self.x = self.x + d

    def dot(self, o):
        return self.x * o.x + self.y * o.y


a = Vec(1, 2)
b = Vec(3, 4)
s = 0
for i in range(1, 300001):
    a.bump(1)
    s = s + a.dot(b) - 3 * i
print(s)
