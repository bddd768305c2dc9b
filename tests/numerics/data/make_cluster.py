#!/usr/bin/python3
# Writes cluster.txt: reference clusterings of random distance matrices by
# scipy.cluster.hierarchy (Debian python3-scipy). Run once by hand; the test
# only reads the file.
#
# Every matrix has distinct distances (the tools break ties differently).
# SciPy's centroid, median and ward apply their update to squared
# distances: for those the Kiv linkage runs on the element-wise squares of
# D and is compared with SciPy's heights squared.
#
# Lines:  M n d11 d12 ... dnn        the matrix, row by row
#         L kivname squared          one linkage on the last matrix
#         H h1 .. h(n-1)             merge heights
#         P a1 b1 a2 b2 ...          merged node numbers, merge by merge
#         C c1 ...                   cophenetic vector (monotone linkages)
#         K k l1 .. ln               labels of the cut into k clusters
#         T t l1 .. ln               fcluster distance labels per entry
import numpy as np
from scipy.cluster import hierarchy
from scipy.spatial.distance import squareform

LINKAGES = [  # scipy name, Kiv name, squared, monotone
    ("single", "Single", False, True),
    ("complete", "Complete", False, True),
    ("average", "UPGMA", False, True),
    ("weighted", "WPGMA", False, True),
    ("centroid", "UPGMC", True, False),
    ("median", "WPGMC", True, False),
    ("ward", "Ward", True, False),
]


def fmt(values):
    return " ".join(repr(float(v)) for v in values)


def main():
    rng = np.random.default_rng(20261214)
    out = []
    for n in (2, 3, 5, 8, 13, 21):
        for _ in range(2):
            y = rng.uniform(1.0, 100.0, n * (n - 1) // 2)
            assert len(set(y)) == len(y)
            D = squareform(y)
            out.append("M %d %s" % (n, fmt(D.ravel())))
            for name, kiv, squared, monotone in LINKAGES:
                Z = hierarchy.linkage(y, method=name)
                h = Z[:, 2] ** 2 if squared else Z[:, 2]
                out.append("L %s %d" % (kiv, 1 if squared else 0))
                out.append("H %s" % fmt(h))
                out.append("P %s" % " ".join("%d %d" % (a, b) for a, b in Z[:, :2].astype(int)))
                if not monotone:
                    continue
                out.append("C %s" % fmt(hierarchy.cophenet(Z)))
                # fcluster's maxclust gives one cluster for every k in
                # Debian's scipy 1.10.1; cut_tree makes the same cut.
                for k in range(1, n + 1):
                    labels = hierarchy.cut_tree(Z, n_clusters=k).ravel() + 1
                    assert len(set(labels)) == k
                    out.append("K %d %s" % (k, " ".join(str(l) for l in labels)))
                for t in sorted(set(Z[:, 2])) + [0.5 * (Z[0, 2] + Z[-1, 2])]:
                    labels = hierarchy.fcluster(Z, t, criterion="distance")
                    out.append("T %s %s" % (repr(float(t)), " ".join(str(l) for l in labels)))
    with open("cluster.txt", "w") as f:
        f.write("\n".join(out) + "\n")


main()
