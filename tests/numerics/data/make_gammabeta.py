#!/usr/bin/python3
# Writes gammabeta.txt: reference values of the gamma and beta functions
# from scipy.special, one case a line: name, arguments, value.
# Run once by hand; the test only reads the file.
from scipy import special

gamma_x = [0.1, 0.5, 1, 1.5, 2, 2.5, 3.7, 5, 10.3, 25, 50, 100.7, 140]
gammaln_x = [0.1, 0.5, 1, 2, 3.7, 10.3, 100.7, 140, 142, 170.5, 500, 1e4]
gammainc_ax = [(1, 0), (1, 1), (1, 5), (0.5, 0.2), (0.5, 3), (2.5, 1), (2.5, 4),
               (5, 5.9), (5, 6.1), (10, 3), (10, 25), (30, 29), (1000, 900)]
beta_ab = [(2, 3), (0.5, 0.5), (1, 1), (2.5, 7.5), (10, 20), (0.3, 4), (50, 60)]
betainc_abx = [(2, 3, 0), (2, 3, 1), (2, 3, 0.3), (2, 3, 0.7), (0.5, 0.5, 0.1),
               (0.5, 0.5, 0.9), (5, 2, 0.5), (10, 20, 0.33), (10, 20, 0.4), (1, 1, 0.25),
               (50, 60, 0.45)]

with open("gammabeta.txt", "w") as out:
    for x in gamma_x:
        out.write("Gamma %r %.17g\n" % (x, special.gamma(x)))
    for x in gammaln_x:
        out.write("GammaLn %r %.17g\n" % (x, special.gammaln(x)))
    for a, x in gammainc_ax:
        out.write("GammaInc %r %r %.17g\n" % (a, x, special.gammainc(a, x)))
    for a, b in beta_ab:
        out.write("Beta %r %r %.17g\n" % (a, b, special.beta(a, b)))
        out.write("BetaLn %r %r %.17g\n" % (a, b, special.betaln(a, b)))
    for a, b, x in betainc_abx:
        out.write("BetaInc %r %r %r %.17g\n" % (a, b, x, special.betainc(a, b, x)))
