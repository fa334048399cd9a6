% PENALTY_SELECTION  The penalty of a sparse inverse covariance chosen three
% ways on one data set drawn from a chain-structured precision: 5-fold
% cross-validation, EBIC along one path and StARS over 20 subsamples (on 4
% threads), each with select_penalty; prints each criterion's curve and the
% edges of the graph it chooses, and checks that every choice keeps the chain.
randn('state', 5);
p = 20;
n = 200;
precision = eye(p) + 0.45 * (diag(ones(p - 1, 1), 1) + diag(ones(p - 1, 1), -1));
X = randn(n, p) * chol(inv(precision));
truth = triu(precision ~= 0, 1);

[cvLambda, cvPrecision, cv] = select_penalty('cv', X, 'PathLength', 6, 'Refinements', 3, 'Seed', 1);
[ebicLambda, ebicPrecision, ebic] = select_penalty('ebic', X, 'PathLength', 25, 'Ratio', 0.02, 'Gamma', 0.5);
[starsLambda, starsPrecision, stars] = select_penalty('stars', X, 'PathLength', 25, 'Ratio', 0.02, ...
                                                      'Beta', 0.1, 'Threads', 4);

fprintf('cross-validation: %d penalties scored\n   lambda   mean held-out log-likelihood (std over folds)\n', ...
        numel(cv.lambdas));
fprintf('  %7.4f   %9.4f (%.4f)\n', [cv.lambdas, cv.meanScores, std(cv.scores, 1, 2)]');
fprintf('EBIC and StARS on one grid:\n   lambda   edges        BIC       EBIC  instability\n');
fprintf('  %7.4f  %6d  %9.2f  %9.2f  %11.3f\n', [ebic.lambdas, ebic.edges, ebic.bic, ebic.ebic, stars.instability]');

names = {'cross-validation', 'EBIC', 'StARS'};
lambdas = [cvLambda, ebicLambda, starsLambda];
estimates = {cvPrecision, ebicPrecision, starsPrecision};
kept = true;
for k = 1:3
  edges = triu(estimates{k} ~= 0, 1);
  fprintf('%16s: lambda %.4f, %d of %d chain edges, %d others\n', names{k}, lambdas(k), ...
          nnz(edges & truth), p - 1, nnz(edges & ~truth));
  kept = kept && nnz(edges & truth) == p - 1;
end
if ~kept
  error('penalty_selection:chainLost', 'a criterion chose a graph without the whole chain');
end
fprintf('penalty_selection: PASS, every criterion keeps the chain\n');
