#pragma once
// The LAPACK and BLAS routines the solver needs, on column-major n x n
// matrices with leading dimension n (or blocks of them with their own),
// through the system's liblapack and libblas (Fortran interface; the trailing
// arguments are the hidden lengths of the characters).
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
void dtrsm_(const char* side, const char* uplo, const char* transa, const char* diag, const int* m, const int* n,
            const double* alpha, const double* a, const int* lda, double* b, const int* ldb, std::size_t sideLength,
            std::size_t uploLength, std::size_t transaLength, std::size_t diagLength);
void dsyrk_(const char* uplo, const char* trans, const int* n, const int* k, const double* alpha, const double* a,
            const int* lda, const double* beta, double* c, const int* ldc, std::size_t uploLength,
            std::size_t transLength);
void dtrsv_(const char* uplo, const char* trans, const char* diag, const int* n, const double* a, const int* lda,
            double* x, const int* incx, std::size_t uploLength, std::size_t transLength, std::size_t diagLength);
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

// Overwrites the lower triangle of the k x k matrix A (leading dimension ld)
// with L, A = L L'; false when A is not positive definite.
inline bool factorLowerBlock(double* a, std::int32_t k, std::int32_t ld) {
  const int order = k;
  const int lda = ld > 0 ? ld : 1;
  int info = 0;
  dpotrf_("L", &order, a, &lda, &info, 1);
  return info == 0;
}

// Grows the factor L of factorLowerBlock, k x k, by `added` rows and
// columns: on entry rows k to k + added - 1 of A hold the new rows of the
// matrix (columns 0 to k + added - 1, the lower triangle of the new diagonal
// block), on return those of its factor. False when the grown matrix is not
// positive definite.
inline bool extendLowerFactor(double* a, std::int32_t k, std::int32_t added, std::int32_t ld) {
  const int order = k, rows = added, lda = ld > 0 ? ld : 1;
  const double one = 1.0, minusOne = -1.0;
  double* below = a + k;  // rows k.., columns 0..k-1
  double* corner = a + k + static_cast<std::size_t>(k) * ld;
  if (k > 0) {
    // The new rows of L solve X L' = B, and the new block's factor is that
    // of C - X X'.
    dtrsm_("R", "L", "T", "N", &rows, &order, &one, a, &lda, below, &lda, 1, 1, 1, 1);
    dsyrk_("L", "N", &rows, &order, &minusOne, below, &lda, &one, corner, &lda, 1, 1);
  }
  return factorLowerBlock(corner, added, ld);
}

// x = (L L')^-1 x for the k x k factor L of factorLowerBlock.
inline void solveWithLowerFactor(const double* a, double* x, std::int32_t k, std::int32_t ld) {
  const int order = k, lda = ld > 0 ? ld : 1, step = 1;
  if (k == 0) return;
  dtrsv_("L", "N", "N", &order, a, &lda, x, &step, 1, 1, 1);
  dtrsv_("L", "T", "N", &order, a, &lda, x, &step, 1, 1, 1);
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
