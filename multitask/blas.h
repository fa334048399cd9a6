#pragma once
// The few BLAS routines the solver calls, from the system's BLAS (reference
// BLAS or OpenBLAS, whichever Debian's alternatives select). Fortran calling
// convention with 32-bit integers; the trailing lengths are the hidden
// arguments of the character options.
#include <cstddef>
#include <cstdint>

extern "C" {
void dgemm_(const char* transa, const char* transb, const int* m, const int* n, const int* k,
            const double* alpha, const double* a, const int* lda, const double* b, const int* ldb,
            const double* beta, double* c, const int* ldc, std::size_t transaLength,
            std::size_t transbLength);
void dgemv_(const char* trans, const int* m, const int* n, const double* alpha, const double* a,
            const int* lda, const double* x, const int* incx, const double* beta, double* y,
            const int* incy, std::size_t transLength);
void dger_(const int* m, const int* n, const double* alpha, const double* x, const int* incx,
           const double* y, const int* incy, double* a, const int* lda);
}

namespace multitask {
namespace blas {

// C (m x n) = alpha * op(A) * op(B) + beta * C, op(X) = X or X' as transA/transB say.
inline void gemm(bool transA, bool transB, std::int32_t m, std::int32_t n, std::int32_t k,
                 double alpha, const double* A, std::int32_t lda, const double* B, std::int32_t ldb,
                 double beta, double* C, std::int32_t ldc) {
  if (m == 0 || n == 0) return;
  const char ta = transA ? 'T' : 'N';
  const char tb = transB ? 'T' : 'N';
  // BLAS refuses leading dimensions below 1 even where a matrix is empty.
  lda = lda > 1 ? lda : 1;
  ldb = ldb > 1 ? ldb : 1;
  dgemm_(&ta, &tb, &m, &n, &k, &alpha, A, &lda, B, &ldb, &beta, C, &ldc, 1, 1);
}

// y = alpha * op(A) * x + beta * y for the m x n matrix A.
inline void gemv(bool trans, std::int32_t m, std::int32_t n, double alpha, const double* A,
                 std::int32_t lda, const double* x, double beta, double* y) {
  if (m == 0 || n == 0) return;
  const char t = trans ? 'T' : 'N';
  const int one = 1;
  dgemv_(&t, &m, &n, &alpha, A, &lda, x, &one, &beta, y, &one, 1);
}

// A (m x n) += alpha * x * y'.
inline void ger(std::int32_t m, std::int32_t n, double alpha, const double* x, const double* y,
                double* A, std::int32_t lda) {
  if (m == 0 || n == 0) return;
  const int one = 1;
  dger_(&m, &n, &alpha, x, &one, y, &one, A, &lda);
}

}  // namespace blas
}  // namespace multitask
