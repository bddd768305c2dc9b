# Byte lengths, as Kiv and Lua count them.
words = ["Héllo Wörld", "the Quïck bröwn fox", "JÜMPS ÖVER", "à lazy dög 12345", "Kiv scrîpts"]
n = 0
for i in range(1, 300001):
    w = words[i % 5]
    n += len(w.upper().encode()) + len(w.lower().encode())
print(n)
