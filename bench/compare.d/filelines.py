import os
with open("filelines-py.tmp", "w") as f:
    for i in range(1, 300001):
        f.write("line " + str(i) + "\n")
n = 0
with open("filelines-py.tmp") as g:
    for l in g:
        n += len(l) - 1
os.remove("filelines-py.tmp")
print(n)
