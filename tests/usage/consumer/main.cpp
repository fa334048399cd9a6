// Calls both installed kernels and the selection library on problems with known answers and prints one
// line per check; exits non-zero when any answer is wrong.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <covariance/covariance_call.h>
#include <normprox/normprox.h>
#include <quadsweep/quadsweep.h>
#include <selection/selection.h>

namespace {

int failures = 0;

void check(const char* what, const std::vector<double>& got, const std::vector<double>& want,
           double tolerance) {
  bool ok = got.size() == want.size();
  for (std::size_t i = 0; ok && i < got.size(); ++i) ok = std::fabs(got[i] - want[i]) <= tolerance;
  std::printf("%s: %s\n", what, ok ? "ok" : "WRONG");
  if (!ok) ++failures;
}

// Row-wise shrinkage of the 2 x 4 matrix [3 -4 0 1; 1 -2 3 4] (column-major).
std::vector<double> shrink(const std::vector<double>& rho, double q) {
  const std::vector<double> V = {3, 1, -4, -2, 0, 3, 1, 4};
  std::vector<double> X(V.size());
  normprox::shrinkRows(X.data(), V.data(), 2, 4, rho.data(), q);
  return X;
}

}  // namespace

int main() {
  check("normprox q=1", shrink({1, 1}, 1), {2, 0, -3, -1, 0, 2, 0, 3}, 0);
  check("normprox q=2", shrink({1, 0.5}, 2),
        {2.411651594585448, 0.9087129070824723, -3.215535459447264, -1.8174258141649446, 0,
         2.726138721247417, 0.803883864861816, 3.6348516283298893},
        1e-12);
  check("normprox q=inf", shrink({100, 3}, INFINITY), {0, 1, 0, -2, 0, 2, 0, 2}, 0);
  check("normprox q=1.5", shrink({1, 0}, 1.5),
        {2.287858120491584, 1, -3.162700186894100, -2, 0, 3, 0.627147651929685, 4}, 1e-12);

  // X = W = eye(2): each entry reaches its minimiser in one update.
  const std::vector<double> S = {2, 0.5, 0.5, 3}, Lambda = {0, 0.25, 0.25, 0}, mask(4, 1.0);
  const std::vector<double> eye = {1, 0, 0, 1};
  const std::vector<std::uint8_t> maskBytes = {1, 1, 1, 1};
  std::vector<double> D(4);
  std::srand(7);
  const quadsweep::Problem problem{2, 1, S.data(), Lambda.data(), eye.data(), maskBytes.data(), eye.data()};
  quadsweep::computeDirection(D.data(), problem, 3);
  check("quadsweep", D, {-1, 0, -0.25, -2}, 0);

  // A failed root solve reports to standard error by default, and to the
  // caller's sink when it gives one.
  double root = 0;
  std::int32_t steps = 0;
  normprox::solvePowerRoot(&root, &steps, NAN, 3, 1, 0);
  std::fprintf(stderr, "\n");
  int reportLines = 0;
  const normprox::ReportSink counting{[](void* lines, const normprox::Report&) { ++*static_cast<int*>(lines); },
                                      &reportLines};
  normprox::solvePowerRoot(&root, &steps, NAN, 3, 1, 0, counting);
  check("reports to a sink", {static_cast<double>(reportLines)}, {2}, 0);

  // A row-major matrix through the strided view: the rows of the q=1 check.
  const std::vector<double> rowMajor = {3, -4, 0, 1, 1, -2, 3, 4};
  const std::vector<double> rho = {1, 1};
  std::vector<double> shrunk(rowMajor.size());
  normprox::shrinkRows(normprox::MatrixView{shrunk.data(), 2, 4, 4, 1},
                       normprox::ConstMatrixView{rowMajor.data(), 2, 4, 4, 1}, rho.data(), 1);
  check("normprox row-major q=1", shrunk, {2, -3, 0, 0, 0, -1, 2, 3}, 0);

  // The selection library, whose header reaches both solvers' headers.
  check("a log-spaced grid", selection::logGrid(1.0, 0.01, 3), {1.0, 0.1, 0.01}, 1e-15);
  // The call layer: a penalty below zero is refused with the identifier
  // every host raises.
  {
    const double covarianceValues[4] = {2.0, 0.5, 0.5, 1.0};
    const double penalty = -0.1;
    calls::Array S;
    S.type = calls::Array::Type::numeric;
    S.isDouble = true;
    S.dimensions[0] = S.dimensions[1] = 2;
    S.count = 4;
    S.doubles = covarianceValues;
    calls::Array lambda = S;
    lambda.dimensions[0] = lambda.dimensions[1] = lambda.count = 1;
    lambda.doubles = &penalty;
    lambda.scalar = penalty;
    const calls::Array inputs[] = {S, lambda};
    calls::Call call(covariance::callDescription, calls::Spelling::octave);
    covariance::CheckedCall checked;
    calls::Failure failure = call.readOctave(inputs, 2, 1);
    if (!failure) failure = covariance::check(&checked, call);
    const bool refused = std::string(failure.identifier) == "sparse_inverse_covariance:invalidLambda";
    std::printf("call layer: %s\n", refused ? "ok" : "WRONG");
    if (!refused) ++failures;
  }
  return failures == 0 ? 0 : 1;
}
