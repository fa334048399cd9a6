## select_penalty through the real Octave host: the cross-validated choice
## against a brute-force loop over the same grid and folds with the solvers'
## own modules, EBIC and StARS against their formulas, threads giving the
## serial result, and malformed calls refused with their identifiers while
## the session goes on.

%!function X = chain_data (n, p, seed)
%!  randn ("state", seed);
%!  X = randn (n, p);
%!  for j = 2:p
%!    X(:, j) = X(:, j) + 0.6 * X(:, j - 1);
%!  endfor
%!endfunction

%!function S = covariance_of (X)
%!  C = X - mean (X, 1);
%!  S = (C' * C) / rows (X);
%!endfunction

%!function v = log_likelihood (S, P)
%!  v = (-sum (S(:) .* P(:)) + 2 * sum (log (diag (chol (P)))) - rows (P) * log (2 * pi)) / 2;
%!endfunction

%!test
%! ## Covariance: every fold's path solved here, scored by the formula.
%! X = chain_data (60, 5, 1);
%! grid = [0.4 0.25 0.15 0.08 0.04 0.01];
%! [lambda, P, result] = select_penalty ("cv", X, "Lambdas", grid, "Folds", 4, "Seed", 3);
%! assert (result.lambdas, grid');
%! assert (sort (unique (result.folds))', 1:4);
%! scores = zeros (6, 4);
%! for f = 1:4
%!   test = result.folds == f;
%!   path = sparse_inverse_covariance (covariance_of (X(! test, :)), grid, "PenalizeDiagonal", false);
%!   for k = 1:6
%!     scores(k, f) = log_likelihood (covariance_of (X(test, :)), path(:, :, k));
%!   endfor
%! endfor
%! assert (result.scores, scores, 1e-8);
%! [~, best] = max (mean (scores, 2));
%! assert (result.best, best);
%! assert (lambda, grid(best));
%! assert (P, sparse_inverse_covariance (covariance_of (X), lambda, "PenalizeDiagonal", false), 1e-8);
%! assert (result.covariance * P, eye (5), 1e-8);

%!test
%! ## The folds: scikit-learn's KFold sizes, in order without a seed.
%! X = chain_data (23, 4, 2);
%! [~, ~, result] = select_penalty ("cv", X, "Folds", 5, "Refinements", 1);
%! assert (result.folds', repelem (1:5, [5 5 5 4 4]));
%! [~, ~, seeded] = select_penalty ("cv", X, "Folds", 5, "Seed", 4, "Refinements", 1);
%! assert (accumarray (seeded.folds, 1)', [5 5 5 4 4]);
%! assert (any (seeded.folds != result.folds));

%!test
%! ## Multi-task: the folds' paths by multitask_regression on centred rows.
%! randn ("state", 5);
%! A = randn (40, 6);
%! Y = A(:, 1:2) * [1 -1 2; 0.5 1 -1] + 0.3 * randn (40, 3) + 2;
%! [alpha, B, result] = select_penalty ("cv", A, Y, "PathLength", 8, "Folds", 4, "Tolerance", 1e-12);
%! mse = zeros (8, 4);
%! for f = 1:4
%!   test = result.folds == f;
%!   m = sum (! test);
%!   xm = mean (A(! test, :), 1);
%!   ym = mean (Y(! test, :), 1);
%!   path = multitask_regression (A(! test, :) - xm, Y(! test, :) - ym, result.lambdas * m, 2, "Tolerance", 1e-12);
%!   for k = 1:8
%!     prediction = (A(test, :) - xm) * path(:, :, k) + ym;
%!     mse(k, f) = mean (mean ((prediction - Y(test, :)) .^ 2));
%!   endfor
%! endfor
%! assert (result.scores, mse, 1e-8);
%! [~, best] = min (mean (mse, 2));
%! assert (result.best, best);
%! assert (alpha, result.lambdas(best));
%! assert (result.intercept, mean (Y) - mean (A) * B, 1e-10);

%!test
%! ## EBIC and BIC: the formula on the path solved here.
%! X = chain_data (70, 6, 6);
%! for gamma = [0 0.5]
%!   [lambda, P, result] = select_penalty ("ebic", X, "Gamma", gamma, "PathLength", 8, "Ratio", 0.05);
%!   S = covariance_of (X);
%!   path = sparse_inverse_covariance (S, result.lambdas, "PenalizeDiagonal", false);
%!   for k = 1:8
%!     E = nnz (triu (path(:, :, k), 1));
%!     l = 70 / 2 * (2 * sum (log (diag (chol (path(:, :, k))))) - sum (sum (S .* path(:, :, k))));
%!     assert (result.edges(k), E);
%!     assert (result.ebic(k), -2 * l + E * log (70) + 4 * gamma * E * log (6), 1e-9 * abs (l));
%!     assert (result.bic(k), -2 * l + E * log (70), 1e-9 * abs (l));
%!   endfor
%!   [~, best] = min (result.ebic);
%!   assert (result.best, best);
%!   assert (P, path(:, :, best), 1e-10);
%! endfor

%!test
%! ## StARS: huge's rule on the instabilities, the same for any thread count.
%! X = chain_data (60, 5, 7);
%! [lambda, P, result] = select_penalty ("stars", X, "Subsamples", 6, "Beta", 0.1, "PathLength", 12, "Ratio", 0.02);
%! [~, ~, threaded] = select_penalty ("stars", X, "Subsamples", 6, "Beta", 0.1, "PathLength", 12, "Ratio", 0.02,
%!                                    "Threads", 3);
%! assert (threaded.instability, result.instability);
%! assert (result.subsampleSize, 48);
%! first = find (result.instability >= 0.1, 1);
%! if (isempty (first))
%!   first = 1;
%! endif
%! assert (result.best, max (first - 1, 1));
%! theta = result.frequency;
%! assert (result.instability(result.best), 4 * sum (theta(:) .* (1 - theta(:))) / (5 * 4), 1e-14);
%! assert (all (theta(:) == round (theta(:) * 6) / 6));

%!test
%! ## Multi-task EBIC and BIC: the formula on the path solved here.
%! randn ("state", 9);
%! A = randn (50, 8);
%! Y = A(:, 1:3) * [2 -1; -1 1; 0.5 2] + randn (50, 2) + 3;
%! for gamma = [0 1]
%!   [alpha, B, result] = select_penalty ("ebic", A, Y, "Gamma", gamma, "PathLength", 10, "Ratio", 0.01,
%!                                        "Tolerance", 1e-12);
%!   Ac = A - mean (A);
%!   Yc = Y - mean (Y);
%!   path = multitask_regression (Ac, Yc, result.lambdas * 50, 2, "Tolerance", 1e-12);
%!   for k = 1:10
%!     rss = sum (sum ((Ac * path(:, :, k) - Yc) .^ 2));
%!     l = -50 * 2 / 2 * log (rss / (50 * 2));
%!     df = nnz (path(:, :, k));
%!     rows = nnz (any (path(:, :, k), 2));
%!     assert ([result.support(k), result.degreesOfFreedom(k)], [rows, df]);
%!     assert (result.bic(k), -2 * l + df * log (50), 1e-9 * abs (l));
%!     assert (result.ebic(k), -2 * l + df * log (50) + 2 * gamma * log (nchoosek (8, rows)), 1e-9 * abs (l));
%!   endfor
%!   [~, best] = min (result.ebic);
%!   assert (result.best, best);
%!   assert (B, path(:, :, best), 1e-10);
%!   assert (result.intercept, mean (Y) - mean (A) * B, 1e-10);
%! endfor

%!test
%! ## Multi-task StARS: the rows' frequencies give the instability and the choice.
%! randn ("state", 10);
%! A = randn (60, 7);
%! Y = A(:, 1:2) * [1 -1 2; 0.5 1 -1] + randn (60, 3);
%! [alpha, B, result] = select_penalty ("stars", A, Y, "Subsamples", 6, "PathLength", 12, "Ratio", 0.01,
%!                                      "Seed", 2);
%! [~, ~, threaded] = select_penalty ("stars", A, Y, "Subsamples", 6, "PathLength", 12, "Ratio", 0.01,
%!                                    "Seed", 2, "Threads", 3);
%! assert (threaded.instability, result.instability);
%! assert (result.subsampleSize, 48);
%! theta = result.frequency;
%! assert (size (theta), [7 1]);
%! assert (all (theta == round (theta * 6) / 6));
%! assert (result.instability(result.best), 4 * sum (theta .* (1 - theta)) / 7, 1e-14);
%! first = find (result.instability >= 0.1, 1);
%! if (isempty (first))
%!   first = 1;
%! endif
%! assert (result.best, max (first - 1, 1));
%! assert (B, multitask_regression (A - mean (A), Y - mean (Y), alpha * 60, 2), 1e-6);

%!test
%! ## The solvers' options reach the solves: no intercept, a cap on the iterations.
%! randn ("state", 11);
%! A = randn (30, 5);
%! Y = A(:, 1:2) * [1 -1; 2 1] + 0.2 * randn (30, 2) + 5;
%! [alpha, B, result] = select_penalty ("ebic", A, Y, "FitIntercept", false, "PathLength", 4, "Tolerance", 1e-12);
%! path = multitask_regression (A, Y, result.lambdas * 30, 2, "Tolerance", 1e-12);
%! assert (result.intercept, [0 0]);
%! assert (B, path(:, :, result.best), 1e-10);
%! [~, ~, capped] = select_penalty ("cv", A, Y, "MaxIterations", 1, "Tolerance", 0, "Folds", 3, "PathLength", 3);
%! assert (capped.converged, false);
%! X = chain_data (40, 4, 12);
%! [~, ~, centred] = select_penalty ("ebic", X - mean (X), "AssumeCentered", true, "PathLength", 4);
%! [~, ~, plain] = select_penalty ("ebic", X, "PathLength", 4);
%! assert (centred.lambdas, plain.lambdas, 1e-12);

%!test
%! X = chain_data (30, 4, 8);
%! A = X(:, 1:3);
%! Y = X(:, 4);
%! calls = {
%!   "select_penalty:gridNotDecreasing", "decrease", @() select_penalty ("cv", X, "Lambdas", [0.1 0.3 0.05]), 1
%!   "select_penalty:gridNotDecreasing", "decrease", @() select_penalty ("cv", A, Y, "Lambdas", [0.1 0.2]), 1
%!   "select_penalty:invalidGrid", "positive", @() select_penalty ("ebic", X, "Lambdas", [0.1 -1]), 1
%!   "select_penalty:invalidFolds", "folds", @() select_penalty ("cv", X, "Folds", 31), 1
%!   "select_penalty:invalidFolds", "folds", @() select_penalty ("cv", A, Y, "Folds", 31), 1
%!   "select_penalty:invalidBeta", "beta", @() select_penalty ("stars", X, "Beta", 1), 1
%!   "select_penalty:invalidBeta", "beta", @() select_penalty ("stars", X, "Beta", 0), 1
%!   "select_penalty:invalidGamma", "Gamma", @() select_penalty ("ebic", X, "Gamma", -1), 1
%!   "select_penalty:invalidCriterion", "criterion", @() select_penalty ("aic", X), 1
%!   "select_penalty:invalidCriterion", "criterion", @() select_penalty ("aic", A, Y), 1
%!   "select_penalty:invalidBeta", "beta", @() select_penalty ("stars", A, Y, "Beta", 1), 1
%!   "select_penalty:invalidGamma", "Gamma", @() select_penalty ("ebic", A, Y, "Gamma", -1), 1
%!   "select_penalty:invalidSubsampleSize", "subsample", @() select_penalty ("stars", A, Y, "SubsampleSize", 31), 1
%!   "select_penalty:invalidMethod", "Method", @() select_penalty ("ebic", A, Y, "Method", "newton"), 1
%!   "select_penalty:invalidX", "X", @() select_penalty ("cv", [1 NaN; 2 3; 4 5]), 1
%!   "select_penalty:invalidY", "rows", @() select_penalty ("cv", A, Y(1:5)), 1
%!   "select_penalty:invalidData", "variables", @() select_penalty ("cv", X(:, 1)), 1
%!   "select_penalty:unknownOption", "Lambdas", @() select_penalty ("cv", X, "Alpha", 1), 1
%!   "select_penalty:wrongInputCount", "2 inputs", @() select_penalty ("cv"), 1
%!   "select_penalty:tooManyOutputs", "3 outputs", @() select_penalty ("cv", X), 4
%! };
%! assert_all_refused (calls, @() assert (select_penalty ("ebic", X) > 0));
