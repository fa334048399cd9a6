% Multi-task feature selection: group-sparse regression with multitask_regression.
%
% T tasks share one design A (n x d) and should use the same few of its d
% features, so the weights W (d x T) are learned with the group penalty
% sum_i ||W(i,:)||_q:
%
%   minimise  1/2 ||A*W - Y||_F^2 + lambda * sum_i ||W(i,:)||_q
%
% For q = 2, Inf and 1.5 the script walks a path of penalties from
% lambda_max (where W = 0) down to a tenth of it, each solve warm-started from
% the one before, prints what each solve reports, and checks, with its own
% computation of the optimality conditions, that the last solve recovers the
% known support and is optimal to 1e-5. Run it with the modules on the
% path: addpath('build/octave') or the folder that build_modules made.

rng(7);
n = 150; d = 60; T = 5;
support = [3 11 17 28 42 55];
W_true = zeros(d, T);
W_true(support, :) = sign(randn(numel(support), T)) .* (1 + rand(numel(support), T));
A = randn(n, d);
Y = A * W_true + 0.1 * randn(n, T);

row_norms = @(M, p) arrayfun(@(i) norm(M(i, :), p), (1:size(M, 1))');
tolerance = 1e-5;
verdicts = {};

for q = [2 Inf 1.5]
  % The dual exponent: ||A(:,i)'*(Y - A*W)||_dual <= lambda holds for a zero row.
  if q == Inf
    q_dual = 1;
  else
    q_dual = q / (q - 1);
  end
  % The general-q shrinkage (q = 1.5) is accurate to 1e-8, which holds the
  % duality gap near 1e-7 of the objective.
  if q == 1.5
    gap_tolerance = 1e-6;
  else
    gap_tolerance = 1e-10;
  end
  [~, probe] = multitask_regression(A, Y, Inf, q);
  lambdas = probe.lambdaMax * logspace(0, -1, 6);
  [W_path, info] = multitask_regression(A, Y, lambdas, q, 'Tolerance', gap_tolerance);
  W = W_path(:, :, end);
  lambda = lambdas(end);

  fprintf('q = %g (%s): lambda_max = %.4f\n', q, info.method, probe.lambdaMax);
  fprintf('  %10s %10s %18s %10s %9s %8s\n', 'lambda', 'iterations', 'objective', 'gap', 'non-zero', 'screened');
  for k = 1:numel(lambdas)
    fprintf('  %10.4f %10d %18.10f %10.2e %9d %8d\n', lambdas(k), info.iterations(k), info.objective(k), ...
            info.gap(k), info.nonzeroRows(k), info.screenedRows(k));
  end
  % Optimality from the correlations G = A'*(Y - A*W): a non-zero row has
  % ||g_i||_dual = lambda and <g_i, w_i> = lambda ||w_i||_q; a zero row has
  % ||g_i||_dual <= lambda.
  G = A' * (Y - A * W);
  nonzero = any(W ~= 0, 2);
  dual_norms = row_norms(G, q_dual);
  alignment = abs(sum(G(nonzero, :) .* W(nonzero, :), 2) - lambda * row_norms(W(nonzero, :), q)) ...
              ./ (lambda * row_norms(W(nonzero, :), q));
  stationarity_error = max([abs(dual_norms(nonzero) - lambda) / lambda; alignment]);
  dual_excess = max([0; (dual_norms(~nonzero) - lambda) / lambda]);
  found = find(nonzero)';
  fprintf('  support %s; stationarity error %.1e on non-zero rows, dual-norm excess %.1e on zero rows\n', ...
          mat2str(found), stationarity_error, dual_excess);
  assert(all(info.converged), 'q = %g: a solve of the path did not converge (%s)', q, info.reason);
  assert(isequal(found, support), 'q = %g: support %s, expected %s', q, mat2str(found), mat2str(support));
  assert(stationarity_error <= tolerance, 'q = %g: stationarity error %g', q, stationarity_error);
  assert(dual_excess <= tolerance, 'q = %g: dual-norm excess %g', q, dual_excess);
  verdicts{end + 1} = sprintf('q = %g', q); %#ok<AGROW>
end

fprintf('multitask_feature_selection: PASS, support recovered and optimal to %g for %s\n', ...
        tolerance, strjoin(verdicts, ', '));
