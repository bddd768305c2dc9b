words = ["Hello World", "the Quick brown fox", "JUMPS over", "a lazy dog 12345", "Kiv scripts"]
n = 0
for i in range(1, 300001):
    w = words[i % 5]
    n += len(w.upper()) + len(w.lower())
print(n)
