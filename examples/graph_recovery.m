% Graph recovery: which variables depend on which, from samples, with
% sparse_inverse_covariance.
%
% Samples from a Gaussian whose precision matrix is a chain (each variable
% depends only on its neighbours) give the sample covariance S. The sparse
% estimate X of the precision matrix minimises
%
%   -log(det(X)) + trace(S*X) + lambda * sum_{i ~= j} |X_ij|
%
% and its non-zero pattern is the estimated graph. A decreasing path of
% penalties, each solve started from the one before, shows the graph filling
% in; at the chosen penalty the example checks the optimality conditions
% itself and that the chain is recovered. Then the same variables observed
% in two data sets that overlap on only 20 of them (no single-covariance
% solver can use both) recover the chain too.
% Run it with the modules on the path: addpath('build/octave') or the folder
% that build_modules made.

randn('seed', 5);
p = 100; n = 2000;
chain = diag(ones(p - 1, 1), 1) + diag(ones(p - 1, 1), -1);
Theta = eye(p) + 0.25 * chain;               % the true precision matrix
Z = randn(n, p) / chol(Theta)';              % rows drawn with covariance inv(Theta)
S = (Z' * Z) / n;
S = (S + S') / 2;
true_edges = triu(chain ~= 0, 1);

lambdas = [0.3 0.2 0.15];
[X, W, info] = sparse_inverse_covariance(S, lambdas, 'PenalizeDiagonal', false);
fprintf(' lambda   edges  missed  spurious  components  iterations  optimality\n');
for k = 1:numel(lambdas)
  edges = triu(X(:, :, k) ~= 0, 1);
  fprintf(' %6.2f  %6d  %6d  %8d  %10d  %10d  %10.1e\n', lambdas(k), nnz(edges), ...
          nnz(true_edges & ~edges), nnz(edges & ~true_edges), info.components(k), ...
          info.iterations(k), info.optimality(k));
end
assert(all(info.converged), 'not converged: %s', info.message);

% The optimality conditions at the last penalty, from this script's own
% inverse: S - inv(X) + lambda * sign(X) = 0 where X is non-zero, and
% |S - inv(X)| <= lambda where it is zero (off the diagonal).
lambda = lambdas(end);
Xk = X(:, :, end);
Lambda = lambda * (ones(p) - eye(p));
G = S - inv(Xk);
subgradient = G + Lambda .* sign(Xk);
zero = Xk == 0;
subgradient(zero) = max(abs(G(zero)) - Lambda(zero), 0);
optimality = max(abs(subgradient(:)));
edges = triu(Xk ~= 0, 1);
assert(optimality <= 1e-6, 'optimality error %g', optimality);
assert(isequal(edges, true_edges), 'the graph at lambda = %g is not the chain', lambda);

% Two data sets: set 1 observes variables 1..60, set 2 variables 41..100,
% each from its own 1000 samples; pairs such as (10, 90) are seen in neither.
observed = false(p, 2);
observed(1:60, 1) = true;
observed(41:100, 2) = true;
Sets = zeros(p, p, 2);
for t = 1:2
  o = observed(:, t);
  Zt = randn(1000, p) / chol(Theta)';
  Sets(o, o, t) = (Zt(:, o)' * Zt(:, o)) / 1000;
end
[Xs, Ws, infos] = sparse_inverse_covariance(Sets, lambda, 'PenalizeDiagonal', false, 'Observed', observed);
edges_sets = triu(Xs ~= 0, 1);
fprintf('two data sets: %d edges, %d missed, %d spurious, %d iterations, optimality %.1e\n', ...
        nnz(edges_sets), nnz(true_edges & ~edges_sets), nnz(edges_sets & ~true_edges), ...
        infos.iterations, infos.optimality);
assert(infos.converged, 'two data sets: %s', infos.message);
assert(isequal(edges_sets, true_edges), 'the graph from two data sets is not the chain');
fprintf('graph_recovery: PASS, optimal to 1e-6 (error %.1e) and the chain recovered from one and from two data sets\n', ...
        optimality);
