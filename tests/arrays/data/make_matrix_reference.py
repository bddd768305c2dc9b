#!/usr/bin/python3
"""Writes matrix_reference.txt, the numeric reference of the matrix kernel
tests, computed once with numpy. Run from this directory:

    python3 make_matrix_reference.py > matrix_reference.txt

Each line: a key, the row and column counts, then the elements row by row
as hexadecimal floats (exact doubles)."""
import numpy as np

rng = np.random.default_rng(25)
out = []


def put(key, m):
    m = np.atleast_2d(np.asarray(m, dtype=float))
    vals = " ".join(float(x).hex() for x in m.ravel())
    out.append(f"{key} {m.shape[0]} {m.shape[1]} {vals}")


def well_conditioned(n):
    m = rng.uniform(-1, 1, (n, n))
    return m + np.eye(n) * n


def orthogonal(n):
    q, _ = np.linalg.qr(rng.normal(size=(n, n)))
    return q


def symmetric(values):
    q = orthogonal(len(values))
    s = q @ np.diag(values) @ q.T
    return (s + s.T) / 2  # exactly symmetric


# Square matrices: determinant, inverse, powers.
for name, n in (("W2", 2), ("W3", 3), ("W4", 4), ("W6", 6)):
    a = well_conditioned(n)
    put(name, a)
    put(name + ".det", [[np.linalg.det(a)]])
    put(name + ".inv", np.linalg.inv(a))
    for k in (2, 3, 5, -1, -2, -3):
        put(f"{name}.pow{k}", np.linalg.matrix_power(a, k))

# Products and sums.
a = rng.uniform(-10, 10, (3, 4))
b = rng.uniform(-10, 10, (4, 5))
v = rng.uniform(-10, 10, (1, 4))
c = rng.uniform(-10, 10, (3, 4))
put("P.a", a)
put("P.b", b)
put("P.v", v)
put("P.c", c)
put("P.ab", a @ b)
put("P.av", (a @ v.T).T)
put("P.va", v[:, :3] @ a)
put("P.aplusc", a + c)
put("P.aminusc", a - c)
put("P.colsum", a.sum(axis=0, keepdims=True))
put("P.rowsum", a.sum(axis=1, keepdims=True).T)
put("P.mean", a.mean(axis=0, keepdims=True))

# Covariance of a point set (population form).
pts = rng.normal(size=(10, 3)) * [1, 2, 3] + [5, -1, 0]
put("T.points", pts)
put("T.cov", np.cov(pts.T, bias=True))

# Symmetric matrices: distinct and repeated eigenvalues (eigh is ascending;
# the reference stands in descending order).
for name, vals in (("S5", [7.5, 3.0, 1.25, -0.5, -4.0]), ("S4r", [5.0, 2.0, 2.0, -1.0])):
    s = symmetric(vals)
    w, q = np.linalg.eigh(s)
    order = np.argsort(-w, kind="stable")
    put(name, s)
    put(name + ".values", [w[order]])
    put(name + ".vectors", q[:, order])

# Distance geometry: distances of a point set, the double-centred metric and
# its eigen decomposition (eigenvectors with a positive sum).
x = rng.uniform(-5, 5, (6, 3))
d = np.sqrt(((x[:, None, :] - x[None, :, :]) ** 2).sum(axis=2))
np.fill_diagonal(d, 0.0)
d = (d + d.T) / 2
n = len(d)
j = np.eye(n) - np.ones((n, n)) / n
metric = -0.5 * j @ (d ** 2) @ j
w, q = np.linalg.eigh(metric)
order = np.argsort(-w, kind="stable")
w, q = w[order], q[:, order]
q = q * np.where(q.sum(axis=0) > 0, 1.0, -1.0)
put("D", d)
put("D.metric", metric)
put("D.values", [w])
put("D.vectors", q)

print("\n".join(out))
