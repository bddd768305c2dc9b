// Eigenvectors and geometry on row-pointer matrices: the eigen
// decomposition of a real symmetric matrix (Householder reduction and QL
// iteration), classical distance geometry, the rotation axis of a 3 x 3
// matrix, the screw parameters of a 3 x 4 transformation and the internal
// coordinates of four points. Positions are 0-based.
#ifndef KIV_ARRAYS_MATRIXMISC_H
#define KIV_ARRAYS_MATRIXMISC_H

// Iterations of the QL scheme allowed for one eigenvalue.
const int EVV_MAX_ITERATIONS = 30;

// 1 when a is square, at least 2 x 2 and exactly symmetric; else a message
// (information lines for asymmetry) and 0.
int checkSymmetrkiV(double** a, int rows, int cols);
// Householder reduction of the symmetric a to tridiagonal form: d the
// diagonal, e[i] the element between rows i and i - 1 (e[0] = 0); a
// becomes the orthogonal transformation. The interrupt (sigQuit) stops it
// between rows, a then partly transformed: callers check it.
void tridiagonalM(double** a, int n, double* d, double* e);
// QL iteration with implicit shifts; the eigenvalues into d, eigenvectors
// accumulated into the columns of z. 0 without convergence or when the
// interrupt came (between iterations).
int findEVV(double* d, double* e, int n, double** z);
// Descending order of d, the columns of z moved along (the last of equal
// largest values is chosen first).
void sortEVV(double* d, double** z, int n);
// Each of the m columns of z to length 1; renormEVV also gives each column
// a positive sum.
void renormEVV1(double* d, double** z, int n, int m);
void renormEVV(double* d, double** z, int n, int m);

// 1 when a looks like a distance matrix; else a message and 0.
int checkDistanceM(double** a, int rows, int cols);
// The double-centred matrix of classical distance geometry, in place.
void initDistanceM(double** a, double* rowMean, double* diag, int n);
// Distance geometry of the n x n distances a (n >= 3) in place: the unit
// eigenvectors in descending order of eigenvalue, the eigenvalues in the
// last column; out receives the non-Euclidean error and the shares of the
// first three axes in percent. 0 when storage is not had, the iteration
// does not converge or the interrupt came.
int disgeoM(double** a, int n, double* out);

// Rotation axis, a point on it (the origin) and the angle in degrees of
// the 3 x 3 rotation m.
void axisM(double** m, double* axis, double* point, double* angle);
// Screw parameters of the 12 values of a 3 x 4 transformation (rotation in
// columns 0-2, translation in column 3, by rows); 0 when the axis cannot
// be placed.
int axisV(double const* t, double* axis, double* point, double* angle, double* rise);
// Bond length, bond angle and torsion (radians) of d relative to c, b and
// a; 0 after a message for a zero bond or a singular arrangement.
int kiv_xyztoad(double const* a, double const* b, double const* c, double const* d, double* bond, double* angle,
                double* torsion);

#endif
