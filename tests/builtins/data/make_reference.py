#!/usr/bin/python3
# Writes reference.txt: the values the statistics and geometry built-ins
# must reproduce, computed once with numpy and scipy (Debian's
# python3-numpy and python3-scipy). Run by hand; `make test` only compares.
# Each line: a key, then numbers.
import math
import numpy as np
from scipy import stats
from scipy.optimize import linear_sum_assignment
from scipy.spatial.transform import Rotation

x = np.array([2.5, 0.5, 2.2, 1.9, 3.1, 2.3, 2.0, 1.0, 1.5, 1.1])
y = np.array([2.4, 0.7, 2.9, 2.2, 3.0, 2.7, 1.6, 1.1, 1.6, 0.9])
w = np.array([1.0, 2.0, 1.0, 3.0, 1.0, 1.0, 2.0, 1.0, 1.0, 2.0])
lines = []


def put(key, values):
    lines.append(key + " " + " ".join("%.17g" % v for v in np.ravel(values)))


for p in [0, 10, 33.3, 50, 90, 100]:
    put("percentile_%g" % p, [np.percentile(x, p, method="lower")])
put("median", [np.sort(x)[(len(x) - 1) // 2]])
put("median_even4", [np.sort(x[:4])[(4 - 1) // 2]])
put("rmsd", [np.std(x, ddof=1)])
r = np.corrcoef(x, y)[0, 1]
put("corr", [r])
put("zerocorr", [math.erfc(abs(math.sqrt(len(x) - 1) * 0.5 * math.log((r + 1.00001) / (1.00001 - r))) / math.sqrt(2))])
fit = stats.linregress(x, y)
res = y - fit.slope * x - fit.intercept
put("linearfit", [fit.slope, fit.intercept, math.sqrt(np.mean(res ** 2)), fit.rvalue])
put("residuals", res)
# Weighted line: the same normal equations with weights.
W = w.sum()
mx, my = (w * x).sum() / W, (w * y).sum() / W
A = (w * (x - mx) * (y - my)).sum() / (w * (x - mx) ** 2).sum()
B = my - A * mx
rw = y - A * x - B
put("linearfit_w", [A, B, math.sqrt((w * rw ** 2).sum() / W),
                    (w * (x - mx) * (y - my)).sum() / math.sqrt((w * (x - mx) ** 2).sum() * (w * (y - my) ** 2).sum())])

points = np.array([[1.0, 2.0, 0.5], [2.0, 1.0, 1.5], [0.5, 0.5, 2.5], [3.0, 2.5, 1.0], [1.5, 3.5, 0.0]])
put("tensor", np.cov(points, rowvar=False, bias=True))

sym = np.array([[4.0, 1.0, 0.5, 0.0], [1.0, 3.0, 0.2, 0.1], [0.5, 0.2, 2.0, 0.3], [0.0, 0.1, 0.3, 1.0]])
values, vectors = np.linalg.eigh(sym)
order = np.argsort(-values)
put("eigen_values", values[order])
put("eigen_vectors", vectors[:, order])  # row by row; columns are the vectors
general = np.array([[2.0, -1.0, 0.0, 3.0], [1.0, 3.0, 2.0, -2.0], [0.0, 1.0, 4.0, 1.0], [2.0, 0.0, 1.0, 5.0]])
put("det", [np.linalg.det(general)])

axis = np.array([1.0, 2.0, 2.0])
angle = 37.0
put("rot", Rotation.from_rotvec(axis / np.linalg.norm(axis) * math.radians(angle)).as_matrix())

a = np.array([1.5, 3.0, 2.0, 7.0, 4.0, 2.0])
b = np.array([2.0, 5.0, 1.0, 6.0, 2.0])
u = stats.mannwhitneyu(a, b, alternative="two-sided").statistic
put("score", [(2 * u - len(a) * len(b)) / (len(a) * len(b))])

# A 12 x 12 cost matrix of small integers (many ties): its minimum total.
rng = np.random.RandomState(7)
cost = rng.randint(0, 4, size=(12, 12))
rows, cols = linear_sum_assignment(cost)
put("align_cost_matrix", cost)
put("align_min_cost", [cost[rows, cols].sum()])

with open(__file__.replace("make_reference.py", "reference.txt"), "w") as out:
    out.write("\n".join(lines) + "\n")
