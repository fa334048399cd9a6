// Accelerated proximal gradient (FISTA) with adaptive restart: each step is a
// gradient step from the extrapolated point followed by normprox's row
// shrinkage, its length 1/L from a power-iteration estimate of ||W||_2^2 that
// backtracking raises whenever the quadratic bound fails.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "blas.h"
#include "normprox.h"
#include "working.h"

namespace multitask {
namespace detail {
namespace {

// Power iteration on W'W: the Rayleigh quotients rise towards its largest
// eigenvalue; they stop at 20 steps or once a step adds less than 1e-3.
double largestEigenvalue(const WorkingColumns& columns, std::int32_t n) {
  const std::int32_t m = columns.count();
  if (m == 0) return 0;
  std::vector<double> v(static_cast<std::size_t>(m));
  std::vector<double> w(static_cast<std::size_t>(m));
  std::vector<double> u(static_cast<std::size_t>(n));
  // A fixed positive start: minstd_rand's sequence is the same everywhere.
  std::minstd_rand generator(1);
  for (double& value : v) value = 1 + static_cast<double>(generator()) / std::minstd_rand::max();
  double estimate = 0;
  for (std::int32_t step = 0; step < 20; ++step) {
    double squared = 0;
    for (double value : v) squared += value * value;
    const double norm = std::sqrt(squared);
    if (!(norm > 0)) break;
    for (double& value : v) value /= norm;
    blas::gemv(false, n, m, 1.0, columns.data(), n, v.data(), 0.0, u.data());
    double next = 0;
    for (double value : u) next += value * value;
    blas::gemv(true, n, m, 1.0, columns.data(), n, u.data(), 0.0, w.data());
    v.swap(w);
    const bool settled = next - estimate <= 1e-3 * next;
    estimate = std::max(estimate, next);
    if (settled) break;
  }
  return estimate;
}

// Backtracking raises L by this factor each time the bound fails.
constexpr double backtrackingFactor = 1.25;

double halfSquaredNorm(const std::vector<double>& values) {
  double sum = 0;
  for (double value : values) sum += value * value;
  return sum / 2;
}

}  // namespace

void proximalGradient(Solve& solve, double* result) {
  const Problem& p = solve.problem();
  WorkingColumns& columns = solve.columns();
  const std::int32_t n = p.n;
  const std::int32_t T = p.T;
  const std::int64_t residualCount = static_cast<std::int64_t>(n) * T;
  std::int32_t m = columns.count();
  const auto size = [&] { return static_cast<std::size_t>(m) * static_cast<std::size_t>(T); };

  // B, its predecessor Bp and their gradient rows H = W'(W B - Y), Hp, all
  // m x T; their products W B and W Bp (n x T). The gradient at the
  // extrapolated point is the same combination of H and Hp.
  std::vector<double> B(size());
  solve.gather(B.data(), 1, m, result);
  std::vector<double> product(static_cast<std::size_t>(residualCount));
  std::vector<double> residual(static_cast<std::size_t>(residualCount));
  std::vector<double> H(size());
  std::vector<double> gatherScratch;
  const auto evaluate = [&](const std::vector<double>& rows, std::vector<double>& rowsProduct,
                            std::vector<double>& rowsResidual) {
    multiplyRows(rowsProduct.data(), columns, n, rows.data(), T, gatherScratch);
    for (std::int64_t i = 0; i < residualCount; ++i) rowsResidual[i] = rowsProduct[i] - p.Y[i];
  };
  const auto gradientRows = [&](const std::vector<double>& rowsResidual, std::vector<double>& rowsGradient) {
    rowsGradient.resize(size());
    blas::gemm(true, false, m, T, n, 1.0, columns.data(), n, rowsResidual.data(), n, 0.0, rowsGradient.data(), m);
  };
  evaluate(B, product, residual);
  gradientRows(residual, H);
  std::vector<double> Bp = B, Hp = H, productP = product;

  std::vector<double> Z, G, V, Bn, Hn, rho;
  std::vector<double> productZ(static_cast<std::size_t>(residualCount));
  std::vector<double> productN(static_cast<std::size_t>(residualCount));
  std::vector<double> residualN(static_cast<std::size_t>(residualCount));
  std::vector<char> keep;
  double t = 1;
  double L = 0;
  for (std::int32_t iteration = 0;; ++iteration) {
    if (solve.check(iteration, residual.data(), H.data(), RowsView{B.data(), 1, m}, keep)) break;
    if (!keep.empty()) {
      bool movesPoint = false;
      for (std::int32_t j = 0; j < m && !movesPoint; ++j) {
        if (keep[j]) continue;
        for (std::int32_t k = 0; k < T; ++k) {
          const std::size_t at = j + static_cast<std::size_t>(k) * m;
          if (B[at] != 0 || Bp[at] != 0) {
            movesPoint = true;
            break;
          }
        }
      }
      columns.keep(keep);
      for (std::vector<double>* rows : {&B, &Bp, &H, &Hp}) {
        keepRows(rows->data(), m, T, keep);
        rows->resize(static_cast<std::size_t>(columns.count()) * T);
      }
      m = columns.count();
      if (movesPoint) {
        // Rows that were not zero left: start again from what remains.
        evaluate(B, product, residual);
        gradientRows(residual, H);
        Bp = B;
        Hp = H;
        productP = product;
        t = 1;
      }
    }
    // A bound for W'W stays one when columns leave.
    if (L == 0) L = largestEigenvalue(columns, n);
    if (L == 0) L = 1;

    const double tNext = (1 + std::sqrt(1 + 4 * t * t)) / 2;
    const double beta = (t - 1) / tNext;
    Z.resize(size());
    G.resize(size());
    for (std::size_t i = 0; i < size(); ++i) {
      Z[i] = B[i] + beta * (B[i] - Bp[i]);
      G[i] = H[i] + beta * (H[i] - Hp[i]);
    }
    double lossZ = 0;
    for (std::int64_t i = 0; i < residualCount; ++i) {
      productZ[i] = product[i] + beta * (product[i] - productP[i]);
      const double r = productZ[i] - p.Y[i];
      lossZ += r * r;
    }
    lossZ /= 2;

    V.resize(size());
    Bn.resize(size());
    rho.resize(static_cast<std::size_t>(m));
    for (;;) {
      for (std::size_t i = 0; i < size(); ++i) V[i] = Z[i] - G[i] / L;
      std::fill(rho.begin(), rho.end(), p.lambda / L);
      shrinkStep(Bn.data(), V.data(), m, rho.data(), p);
      evaluate(Bn, productN, residualN);
      const double lossN = halfSquaredNorm(residualN);
      double linear = 0;
      double quadratic = 0;
      for (std::size_t i = 0; i < size(); ++i) {
        const double step = Bn[i] - Z[i];
        linear += G[i] * step;
        quadratic += step * step;
      }
      // A failure within rounding of the losses is none; a loss that is not
      // finite goes to the next check, which ends the solve.
      const double slack = 1e-12 * std::max(lossZ, lossN);
      if (!std::isfinite(lossN) || lossN <= lossZ + linear + L / 2 * quadratic + slack) break;
      L *= backtrackingFactor;
    }
    gradientRows(residualN, Hn);

    // Restart when the step turns against the previous one.
    double turn = 0;
    for (std::size_t i = 0; i < size(); ++i) turn += (Z[i] - Bn[i]) * (Bn[i] - B[i]);
    t = turn > 0 ? 1 : tNext;
    Bp.swap(B);
    B.swap(Bn);
    Hp.swap(H);
    H.swap(Hn);
    productP.swap(product);
    product.swap(productN);
    residual.swap(residualN);
  }
  solve.scatter(result, RowsView{B.data(), 1, m});
}

}  // namespace detail
}  // namespace multitask
