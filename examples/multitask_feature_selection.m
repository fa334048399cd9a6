% Multi-task feature selection: group-sparse regression by FISTA with normprox.
%
% T tasks share one design A (n x d) and should use the same few of its d
% features, so the weights W (d x T) are learned with the group penalty
% rho * sum_i ||W(i,:)||_q, whose proximal step is one normprox call:
%
%   minimise  f(W) = 1/(2n) ||A*W - Y||_F^2 + rho * sum_i ||W(i,:)||_q
%
% For q = 2, Inf and 1.5 the script runs accelerated proximal gradient (FISTA,
% restarted whenever the objective rises) on data with a known support,
% prints the objective of every iteration, and checks that the support is
% recovered and that the result meets the optimality conditions to 1e-6.
% Run it with the modules on the path: addpath('build/octave') or the folder
% that build_modules made.

rng(7);
n = 150; d = 60; T = 5;
support = [3 11 17 28 42 55];
W_true = zeros(d, T);
W_true(support, :) = sign(randn(numel(support), T)) .* (1 + rand(numel(support), T));
A = randn(n, d);
Y = A * W_true + 0.1 * randn(n, T);

grad = @(W) A' * (A * W - Y) / n;
row_norms = @(M, p) arrayfun(@(i) norm(M(i, :), p), (1:size(M, 1))');
L = norm(A)^2 / n;                        % Lipschitz constant of grad
tolerance = 1e-6;
verdicts = {};

for q = [2 Inf 1.5]
  % The dual exponent: ||g||_dual <= rho is the condition for a zero row.
  if q == Inf
    q_dual = 1;
  else
    q_dual = q / (q - 1);
  end
  % A tenth of the smallest rho for which W = 0 is optimal.
  rho = 0.1 * max(row_norms(grad(zeros(d, T)), q_dual));
  objective = @(W) norm(A * W - Y, 'fro')^2 / (2 * n) + rho * sum(row_norms(W, q));

  W = zeros(d, T); Z = W; t = 1;
  history = objective(W);
  for iteration = 1:2000
    W_next = normprox(Z - grad(Z) / L, rho / L, q);
    value = objective(W_next);
    if value > history(end) && t > 1
      t = 1; Z = W;                       % restart: a plain step from W follows
      continue
    end
    history(end + 1) = value; %#ok<AGROW>
    t_next = (1 + sqrt(1 + 4 * t^2)) / 2;
    Z = W_next + ((t - 1) / t_next) * (W_next - W);
    change = max(abs(W_next(:) - W(:)));
    W = W_next; t = t_next;
    if change < 1e-12
      break
    end
  end

  fprintf('q = %g: rho = %.4f, %d steps; objective from step 0:\n', q, rho, numel(history) - 1);
  for k = 1:6:numel(history)
    fprintf('  %3d:%s\n', k - 1, sprintf(' %.12g', history(k:min(k + 5, end))));
  end
  % Optimality: a non-zero row is a fixed point of its proximal step,
  % w_i = prox(w_i - g_i); a zero row has ||g_i||_dual <= rho.
  G = grad(W);
  nonzero = any(W ~= 0, 2);
  fixed_point_error = max(max(abs(W(nonzero, :) - normprox(W(nonzero, :) - G(nonzero, :), rho, q))));
  dual_excess = max([0; row_norms(G(~nonzero, :), q_dual) - rho]);
  found = find(nonzero)';
  fprintf('  support %s; fixed-point error %.1e on non-zero rows, dual-norm excess %.1e on zero rows\n', ...
          mat2str(found), fixed_point_error, dual_excess);
  assert(isequal(found, support), 'q = %g: support %s, expected %s', q, mat2str(found), mat2str(support));
  assert(fixed_point_error <= tolerance, 'q = %g: fixed-point error %g', q, fixed_point_error);
  assert(dual_excess <= tolerance, 'q = %g: dual-norm excess %g', q, dual_excess);
  verdicts{end + 1} = sprintf('q = %g', q); %#ok<AGROW>
end

fprintf('multitask_feature_selection: PASS, support recovered and optimal to %g for %s\n', ...
        tolerance, strjoin(verdicts, ', '));
