n = 120
limit = 100
total = 0
for py in range(n):
    ci = 2.0 * py / n - 1.0
    for px in range(n):
        cr = 2.5 * px / n - 2.0
        zr = 0.0
        zi = 0.0
        k = 0
        while k < limit and zr * zr + zi * zi <= 4.0:
            t = zr * zr - zi * zi + cr
            zi = 2.0 * zr * zi + ci
            zr = t
            k += 1
        total += k
print(total)
