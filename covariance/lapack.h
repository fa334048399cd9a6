#pragma once
// The two LAPACK routines the solver needs, on column-major n x n matrices
// with leading dimension lda, through the system's liblapack (Fortran
// interface; the trailing argument is the hidden length of the character).
#include <cstddef>
#include <cstdint>

extern "C" {
void dpotrf_(const char* uplo, const int* n, double* a, const int* lda, int* info, std::size_t uploLength);
void dpotri_(const char* uplo, const int* n, double* a, const int* lda, int* info, std::size_t uploLength);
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

}  // namespace covariance
