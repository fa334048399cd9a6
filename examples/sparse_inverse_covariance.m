% Sparse inverse covariance: a proximal Newton solver with quadsweep directions.
%
% Samples from a Gaussian whose precision matrix is a chain (each variable
% depends only on its neighbours) give the sample covariance S; the sparse
% estimate of the precision matrix solves the l1-penalised log-likelihood
%
%   minimise  f(X) = -log(det(X)) + trace(S*X) + sum_ij Lambda_ij * |X_ij|
%
% over positive definite X, with Lambda_ij = lambda off the diagonal and 0 on
% it (the diagonal carries no graph edge). Each outer iteration takes
% W = inv(X), lets quadsweep compute the Newton direction D (one block, Mask
% all ones, seeded so that runs repeat), and steps along it by a backtracking
% line search that keeps X positive definite (Cholesky factors give log det).
% It prints the objective, the duality gap and the optimality error per
% iteration, and checks that the result is optimal to 1e-6 and recovers the
% chain.
% Run it with the modules on the path: addpath('build/octave') or the folder
% that build_modules made.

rng(5);
p = 100; n = 2000; lambda = 0.15;
chain = diag(ones(p - 1, 1), 1) + diag(ones(p - 1, 1), -1);
Theta = eye(p) + 0.25 * chain;                % the true precision matrix
Z = randn(n, p) / chol(Theta)';              % rows drawn with covariance inv(Theta)
S = (Z' * Z) / n;

Lambda = lambda * (ones(p) - eye(p));
Mask = ones(p);
sweeps = 10;
seed = 2024;
tolerance = 1e-6;

X = diag(1 ./ diag(S));
R = chol(X);                                  % X = R'*R
f = -2 * sum(log(diag(R))) + sum(sum(S .* X)) + sum(sum(Lambda .* abs(X)));
fprintf(' iter   objective           duality gap   optimality   step\n');
for iteration = 0:100
  R_inv = R \ eye(p);
  W = R_inv * R_inv';
  W = (W + W') / 2;
  G = S - W;                                  % gradient of the smooth part

  % Optimality error: the smallest subgradient of f at X, entry by entry.
  subgradient = G + Lambda .* sign(X);
  zero = X == 0;
  subgradient(zero) = sign(G(zero)) .* max(abs(G(zero)) - Lambda(zero), 0);
  optimality = max(abs(subgradient(:)));
  % Duality gap: U = W - S clipped to the weights is dual feasible, and
  % f(X) >= log(det(S + U)) + p for every such U.
  [R_dual, failed] = chol(S + min(max(W - S, -Lambda), Lambda));
  if failed
    gap = Inf;
  else
    gap = f - 2 * sum(log(diag(R_dual))) - p;
  end
  if iteration == 0
    fprintf(' %4d   %.12f   %.3e     %.3e\n', iteration, f, gap, optimality);
  else
    fprintf(' %4d   %.12f   %.3e     %.3e    %g\n', iteration, f, gap, optimality, alpha);
  end
  if optimality <= tolerance
    break
  end

  D = quadsweep(S, Lambda, Mask, [], sweeps, X, W, seed + iteration);
  D = triu(D) + triu(D, 1)';                  % the symmetric direction
  % Backtracking (Armijo) on the model decrease delta < 0. Near the optimum
  % the change of f is far below the rounding of f itself, so the line search
  % measures the change directly: X + alpha*D = R'*(I + alpha*M)*R with
  % M = R'\D/R, whose Cholesky factor gives the change of log det and shows
  % that X + alpha*D is positive definite.
  M = R_inv' * D * R_inv;
  M = (M + M') / 2;
  delta = sum(sum(G .* D)) + sum(sum(Lambda .* (abs(X + D) - abs(X))));
  alpha = 1;
  while alpha > 1e-10
    X_next = X + alpha * D;
    [R_step, failed] = chol(eye(p) + alpha * M);
    if ~failed
      change = -2 * sum(log(diag(R_step))) + alpha * sum(sum(S .* D)) ...
               + sum(sum(Lambda .* (abs(X_next) - abs(X))));
      if change <= 1e-3 * alpha * delta
        break
      end
    end
    alpha = alpha / 2;
  end
  assert(alpha > 1e-10, 'the line search found no decrease along the direction');
  X = X_next; R = chol(X); f = f + change;
end

edges = triu(X ~= 0, 1);
true_edges = triu(chain ~= 0, 1);
fprintf('%d outer iterations; %d edges found, %d in the chain, %d missed, %d spurious\n', ...
        iteration, nnz(edges), nnz(true_edges), nnz(true_edges & ~edges), nnz(edges & ~true_edges));
assert(optimality <= tolerance, 'optimality error %g', optimality);
assert(isequal(edges, true_edges), 'the graph is not the chain');
fprintf('sparse_inverse_covariance: PASS, optimal to %g (error %.1e) and the chain graph recovered\n', ...
        tolerance, optimality);
