#pragma once
// The few BLAS routines the solver calls, from the system's BLAS (reference
// BLAS or OpenBLAS, whichever Debian's alternatives select). Fortran calling
// convention with 32-bit integers (64-bit with MULTITASK_BLAS_INT64, as
// MATLAB's BLAS has them); the trailing lengths are the hidden arguments of
// the character options.
#include <cstddef>
#include <cstdint>

#if defined(MULTITASK_BLAS_INT64)
typedef std::int64_t BlasInt;
#else
typedef int BlasInt;
#endif

extern "C" {
void dgemm_(const char* transa, const char* transb, const BlasInt* m, const BlasInt* n, const BlasInt* k,
            const double* alpha, const double* a, const BlasInt* lda, const double* b, const BlasInt* ldb,
            const double* beta, double* c, const BlasInt* ldc, std::size_t transaLength,
            std::size_t transbLength);
void dgemv_(const char* trans, const BlasInt* m, const BlasInt* n, const double* alpha, const double* a,
            const BlasInt* lda, const double* x, const BlasInt* incx, const double* beta, double* y,
            const BlasInt* incy, std::size_t transLength);
void dger_(const BlasInt* m, const BlasInt* n, const double* alpha, const double* x, const BlasInt* incx,
           const double* y, const BlasInt* incy, double* a, const BlasInt* lda);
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
  const BlasInt rows = m, cols = n, inner = k, ldA = lda, ldB = ldb, ldC = ldc;
  dgemm_(&ta, &tb, &rows, &cols, &inner, &alpha, A, &ldA, B, &ldB, &beta, C, &ldC, 1, 1);
}

// y = alpha * op(A) * x + beta * y for the m x n matrix A.
inline void gemv(bool trans, std::int32_t m, std::int32_t n, double alpha, const double* A,
                 std::int32_t lda, const double* x, double beta, double* y) {
  if (m == 0 || n == 0) return;
  const char t = trans ? 'T' : 'N';
  const BlasInt one = 1;
  const BlasInt rows = m, cols = n, ldA = lda;
  dgemv_(&t, &rows, &cols, &alpha, A, &ldA, x, &one, &beta, y, &one, 1);
}

// A (m x n) += alpha * x * y'.
inline void ger(std::int32_t m, std::int32_t n, double alpha, const double* x, const double* y,
                double* A, std::int32_t lda) {
  if (m == 0 || n == 0) return;
  const BlasInt one = 1;
  const BlasInt rows = m, cols = n, ldA = lda;
  dger_(&rows, &cols, &alpha, x, &one, y, &one, A, &ldA);
}

}  // namespace blas
}  // namespace multitask
