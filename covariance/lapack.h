#pragma once
// The LAPACK and BLAS routines the solver needs, on column-major n x n
// matrices with leading dimension n, through the system's liblapack and
// libblas (Fortran interface; the trailing arguments are the hidden lengths of
// the characters).
#include <cstddef>
#include <cstdint>

extern "C" {
void dpotrf_(const char* uplo, const int* n, double* a, const int* lda, int* info, std::size_t uploLength);
void dpotri_(const char* uplo, const int* n, double* a, const int* lda, int* info, std::size_t uploLength);
void dsymm_(const char* side, const char* uplo, const int* m, const int* n, const double* alpha, const double* a,
            const int* lda, const double* b, const int* ldb, const double* beta, double* c, const int* ldc,
            std::size_t sideLength, std::size_t uploLength);
}

namespace covariance {

// Overwrites the upper triangle of A with R, A = R' R; false when A is not
// positive definite (then A's upper triangle is partly overwritten).
inline bool factorUpper(double* a, std::int32_t n) {
  const int order = n;
  const int lda = n > 0 ? n : 1;
  int info = 0;
  dpotrf_("U", &order, a, &lda, &info, 1);
  return info == 0;
}

// Overwrites the factor R in the upper triangle with that of (R' R)^-1.
inline bool invertFromFactor(double* a, std::int32_t n) {
  const int order = n;
  const int lda = n > 0 ? n : 1;
  int info = 0;
  dpotri_("U", &order, a, &lda, &info, 1);
  return info == 0;
}

// C = A B (onLeft) or C = B A, A symmetric and read from its upper triangle,
// B and C general n x n.
inline void multiplySymmetric(double* c, const double* a, const double* b, std::int32_t n, bool onLeft) {
  const int order = n;
  const int lda = n > 0 ? n : 1;
  const double one = 1.0, zero = 0.0;
  dsymm_(onLeft ? "L" : "R", "U", &order, &order, &one, a, &lda, b, &lda, &zero, c, &lda, 1, 1);
}

}  // namespace covariance
