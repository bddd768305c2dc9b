line = "alpha,beta,gamma,delta,epsilon,zeta,eta,theta,iota,kappa"
n = 0
for i in range(1, 200001):
    p = (line + "," + str(i)).split(",")
    n += len(p) + len(p[10])
print(n)
