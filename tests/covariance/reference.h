#pragma once
// Independent dense tools for the solver's tests: data, Cholesky, inverses, the
// objective over K partly observed data sets and a slow reference minimiser
// (proximal gradient), none of which share code with the solver.
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace reference {

using Matrix = std::vector<double>;  // column-major, n x n

inline double& at(Matrix& A, int n, int i, int j) { return A[i + j * n]; }
inline double at(const Matrix& A, int n, int i, int j) { return A[i + j * n]; }

// Lower Cholesky factor; false when A is not positive definite.
inline bool cholesky(const Matrix& A, int n, Matrix* L) {
  L->assign(n * n, 0.0);
  for (int j = 0; j < n; ++j) {
    double d = at(A, n, j, j);
    for (int k = 0; k < j; ++k) d -= at(*L, n, j, k) * at(*L, n, j, k);
    if (!(d > 0.0)) return false;
    at(*L, n, j, j) = std::sqrt(d);
    for (int i = j + 1; i < n; ++i) {
      double s = at(A, n, i, j);
      for (int k = 0; k < j; ++k) s -= at(*L, n, i, k) * at(*L, n, j, k);
      at(*L, n, i, j) = s / at(*L, n, j, j);
    }
  }
  return true;
}

inline double logDet(const Matrix& L, int n) {
  double s = 0.0;
  for (int i = 0; i < n; ++i) s += 2.0 * std::log(at(L, n, i, i));
  return s;
}

// A^-1 from its lower factor, column by column.
inline Matrix inverse(const Matrix& L, int n) {
  Matrix B(n * n, 0.0);
  for (int c = 0; c < n; ++c) {
    std::vector<double> y(n, 0.0);
    for (int i = 0; i < n; ++i) {
      double s = i == c ? 1.0 : 0.0;
      for (int k = 0; k < i; ++k) s -= at(L, n, i, k) * y[k];
      y[i] = s / at(L, n, i, i);
    }
    for (int i = n - 1; i >= 0; --i) {
      double s = y[i];
      for (int k = i + 1; k < n; ++k) s -= at(L, n, k, i) * at(B, n, k, c);
      at(B, n, i, c) = s / at(L, n, i, i);
    }
  }
  return B;
}

// Sample covariance (divided by n) of `samples` rows drawn with precision
// Theta (p x p), mean not removed.
inline Matrix sampleCovariance(const Matrix& Theta, int p, int samples, std::uint32_t seed) {
  Matrix L;
  cholesky(Theta, p, &L);  // Theta = L L': x = L^-T z has covariance Theta^-1
  std::mt19937 generator(seed);
  std::normal_distribution<double> normal;
  Matrix S(p * p, 0.0);
  std::vector<double> x(p);
  for (int s = 0; s < samples; ++s) {
    for (int i = 0; i < p; ++i) x[i] = normal(generator);
    for (int i = p - 1; i >= 0; --i) {
      double v = x[i];
      for (int k = i + 1; k < p; ++k) v -= at(L, p, k, i) * x[k];
      x[i] = v / at(L, p, i, i);
    }
    for (int j = 0; j < p; ++j)
      for (int i = 0; i < p; ++i) at(S, p, i, j) += x[i] * x[j] / samples;
  }
  return S;
}

inline Matrix chainPrecision(int p, double link) {
  Matrix T(p * p, 0.0);
  for (int i = 0; i < p; ++i) {
    at(T, p, i, i) = 1.0;
    if (i + 1 < p) at(T, p, i, i + 1) = at(T, p, i + 1, i) = link;
  }
  return T;
}

// K partly observed data sets: S is p x p x K (set t's entries over its
// observed pairs), observed p x K bytes, and the weights of their terms
// (empty: all 1).
struct Sets {
  int p = 0, K = 1;
  std::vector<double> S;
  std::vector<std::uint8_t> observed;
  std::vector<double> weights;
  bool sees(int t, int i) const { return observed.empty() || observed[i + t * p] != 0; }
  double weight(int t) const { return weights.empty() ? 1.0 : weights[t]; }
};

// X restricted to set t's variables, and their indices.
inline Matrix restrict(const Matrix& X, const Sets& d, int t, std::vector<int>* index) {
  index->clear();
  for (int i = 0; i < d.p; ++i)
    if (d.sees(t, i)) index->push_back(i);
  const int m = static_cast<int>(index->size());
  Matrix A(m * m);
  for (int b = 0; b < m; ++b)
    for (int a = 0; a < m; ++a) at(A, m, a, b) = at(X, d.p, (*index)[a], (*index)[b]);
  return A;
}

// The objective, sum_t w_t [tr(S_t X[O_t]) - log det X[O_t]] + sum Lambda
// |X|; false when some X[O_t] is not positive definite. Also the
// gradient of its smooth part when asked.
inline bool objective(const Matrix& X, const Sets& d, const Matrix& Lambda, double* value, Matrix* gradient = nullptr) {
  const int p = d.p;
  double f = 0.0;
  if (gradient != nullptr) gradient->assign(p * p, 0.0);
  for (int t = 0; t < d.K; ++t) {
    std::vector<int> index;
    const Matrix A = restrict(X, d, t, &index);
    const int m = static_cast<int>(index.size());
    Matrix L;
    if (!cholesky(A, m, &L)) return false;
    const double w = d.weight(t);
    f -= w * logDet(L, m);
    const Matrix B = inverse(L, m);
    for (int b = 0; b < m; ++b)
      for (int a = 0; a < m; ++a) {
        const double s = d.S[index[a] + index[b] * p + t * p * p];
        f += w * s * at(X, p, index[a], index[b]);
        if (gradient != nullptr) at(*gradient, p, index[a], index[b]) += w * (s - at(B, m, a, b));
      }
  }
  for (int e = 0; e < p * p; ++e) f += Lambda[e] * std::fabs(X[e]);
  *value = f;
  return true;
}

// Proximal gradient with backtracking from a diagonal start, until the
// gradient mapping is below `tolerance` (or `limit` steps).
inline Matrix proximalGradient(const Sets& d, const Matrix& Lambda, double tolerance, int limit = 200000) {
  const int p = d.p;
  Matrix X(p * p, 0.0);
  for (int i = 0; i < p; ++i) {
    double s = 0.0, m = 0.0;
    for (int t = 0; t < d.K; ++t)
      if (d.sees(t, i)) s += d.weight(t) * d.S[i + i * p + t * p * p], m += d.weight(t);
    at(X, p, i, i) = m / (s + Lambda[i + i * p]);
  }
  double step = 1.0, f;
  Matrix G, next(p * p);
  objective(X, d, Lambda, &f, &G);
  for (int k = 0; k < limit; ++k) {
    double smooth = f;
    for (int e = 0; e < p * p; ++e) smooth -= Lambda[e] * std::fabs(X[e]);
    for (;;) {
      for (int e = 0; e < p * p; ++e) {
        const double v = X[e] - step * G[e];
        next[e] = std::copysign(std::fmax(std::fabs(v) - step * Lambda[e], 0.0), v);
      }
      double fn;
      Matrix Gn;
      if (objective(next, d, Lambda, &fn, &Gn)) {
        double bound = smooth, moved = 0.0, penalty = 0.0;
        for (int e = 0; e < p * p; ++e) {
          const double delta = next[e] - X[e];
          bound += G[e] * delta + delta * delta / (2.0 * step);
          moved = std::fmax(moved, std::fabs(delta));
          penalty += Lambda[e] * std::fabs(next[e]);
        }
        // Rounding slack: near the minimiser the test compares equal values.
        if (fn - penalty <= bound + 1e-14 * std::fabs(smooth)) {
          X = next;
          f = fn;
          G = Gn;
          if (moved / step <= tolerance) return X;
          step *= 1.5;
          break;
        }
      }
      step *= 0.5;
    }
  }
  return X;
}

}  // namespace reference
