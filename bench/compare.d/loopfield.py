class Holder:
    def __init__(self):
        self.items = None


o = Holder()
o.items = [1] * 100000
for r in range(10):
    for i, e in enumerate(o.items):
        o.items[i] += 1
print(sum(o.items))
