#pragma once
// The LAPACK and BLAS routines the solver needs, on column-major n x n
// matrices with leading dimension n, through the system's liblapack and
// libblas (Fortran interface; the trailing arguments are the hidden lengths of
// the characters).
#include <cstddef>
#include <cstdint>

extern "C" {
void dpotrf_(const char* uplo, const int* n, double* a, const int* lda, int* info, std::size_t uploLength);
void dtrtri_(const char* uplo, const char* diag, const int* n, double* a, const int* lda, int* info,
             std::size_t uploLength, std::size_t diagLength);
void dlauum_(const char* uplo, const int* n, double* a, const int* lda, int* info, std::size_t uploLength);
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

// Overwrites the factor R in the upper triangle with that of (R' R)^-1, in
// the two calls that LAPACK's dpotri makes (R^-1, then R^-1 R^-T; the same
// bits as dpotri with OpenBLAS too), calling `between()` between them: at
// p = 3000 on one core each takes 0.25 s where dpotri took 0.5 s, so that a
// caller can ask for an interruption in between.
template <typename Between>
inline bool invertFromFactor(double* a, std::int32_t n, Between&& between) {
  const int order = n;
  const int lda = n > 0 ? n : 1;
  int info = 0;
  dtrtri_("U", "N", &order, a, &lda, &info, 1, 1);
  if (info != 0) return false;
  between();
  dlauum_("U", &order, a, &lda, &info, 1);
  return info == 0;
}

// C = A B (onLeft) or C = B A, A symmetric and read from its upper triangle,
// B and C general n x n; or only the `count` columns (onLeft) or rows of C
// from `first` on, which need only those of B.
inline void multiplySymmetric(double* c, const double* a, const double* b, std::int32_t n, bool onLeft,
                              std::int32_t first = 0, std::int32_t count = -1) {
  const int order = n;
  const int part = count < 0 ? n : count;
  const int lda = n > 0 ? n : 1;
  const double one = 1.0, zero = 0.0;
  const std::size_t offset = onLeft ? static_cast<std::size_t>(first) * n : static_cast<std::size_t>(first);
  if (onLeft) {
    dsymm_("L", "U", &order, &part, &one, a, &lda, b + offset, &lda, &zero, c + offset, &lda, 1, 1);
  } else {
    dsymm_("R", "U", &part, &order, &one, a, &lda, b + offset, &lda, &zero, c + offset, &lda, 1, 1);
  }
}

}  // namespace covariance
