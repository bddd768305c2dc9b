# Appending to a global str copies it each time: the idiomatic append
# goes through a list.
parts = []
for i in range(1000000):
    parts.append("ab")
s = "".join(parts)
print(len(s))
