## sparse_inverse_covariance through the real Octave host: optimality checked
## by the test's own KKT conditions, the path, warm starts, a capped run, the
## several-data-sets model against the test's own reference, and malformed
## calls refused with identifiers while the session goes on; hard data
## (fewer samples than variables, strong correlation) and problems with no
## minimiser; S as a cell array.

%!function S = chain_covariance (p, n, seed)
%!  rand ("seed", seed); randn ("seed", seed);
%!  Theta = eye (p) + 0.4 * (diag (ones (p - 1, 1), 1) + diag (ones (p - 1, 1), -1));
%!  Z = randn (n, p) / chol (Theta)';
%!  S = (Z' * Z) / n;
%!endfunction

## The largest minimum-norm subgradient of the objective over the data sets.
%!function v = kkt (X, S, Lambda, observed)
%!  G = -0 * X;
%!  for t = 1:size (S, 3)
%!    o = observed(:, t);
%!    G(o, o) += S(o, o, t) - inv (X(o, o));
%!  endfor
%!  sub = G + Lambda .* sign (X);
%!  z = X == 0;
%!  sub(z) = max (abs (G(z)) - Lambda(z), 0);
%!  v = max (abs (sub(:)));
%!endfunction

%!test
%! S = chain_covariance (15, 40, 1);
%! for diagonal = [true false]
%!   [X, W, info] = sparse_inverse_covariance (S, 0.1, "PenalizeDiagonal", diagonal, "Tolerance", 1e-11);
%!   Lambda = 0.1 * (ones (15) - (! diagonal) * eye (15));
%!   assert (info.converged);
%!   assert (info.reason, "optimal");
%!   assert (kkt (X, S, Lambda, true (15, 1)) <= 1e-11);
%!   assert (W, inv (X), 1e-10);
%!   assert (X, X');
%!   assert (info.dualityGap >= -1e-12 && info.dualityGap <= 1e-9);
%!   assert (info.objective, -log (det (X)) + sum (sum (S .* X)) + sum (sum (Lambda .* abs (X))), 1e-10);
%! endfor

%!test
%! ## A path of decreasing penalties: one estimate per value, each optimal,
%! ## and the same as a solve started from the estimate before it.
%! S = chain_covariance (12, 30, 2);
%! lambdas = [0.4 0.2 0.1];
%! [X, W, info] = sparse_inverse_covariance (S, lambdas, "PenalizeDiagonal", false);
%! assert (size (X), [12 12 3]);
%! assert (size (W), [12 12 3]);
%! assert (info.converged, true (1, 3));
%! assert (numel (info.iterations), 3);
%! for k = 1:3
%!   assert (kkt (X(:, :, k), S, lambdas(k) * (ones (12) - eye (12)), true (12, 1)) <= 1e-8 * lambdas(k));
%! endfor
%! assert (info.components(1) >= info.components(3));
%! [Xw, Ww, infow] = sparse_inverse_covariance (S, 0.1, "PenalizeDiagonal", false, "X0", X(:, :, 2), "W0", W(:, :, 2));
%! assert (Xw, X(:, :, 3), 1e-8);
%! [Xs, Ws, infos] = sparse_inverse_covariance (S, 0.1, "PenalizeDiagonal", false, "X0", X(:, :, 3));
%! assert (infos.iterations, 0);
%! assert (Xs, X(:, :, 3));

%!test
%! ## A capped run: the best point so far, not converged, and why.
%! S = chain_covariance (20, 30, 3);
%! [X, W, info] = sparse_inverse_covariance (S, 0.02, "MaxIterations", 1);
%! assert (info.converged, false);
%! assert (info.reason, "iterationLimit");
%! assert (info.iterations, 1);
%! assert (info.optimality > 1e-8);
%! assert (! isempty (strfind (info.message, "iteration limit")));
%! assert (all (eig (X) > 0));
%! ## Verbose: one line per outer iteration after the header.
%! text = evalc ("sparse_inverse_covariance (S, 0.02, 'MaxIterations', 2, 'Verbose', true, 'Screen', false);");
%! assert (numel (strsplit (strtrim (text), "\n")), 4);

%!function f = objective (Y, S, Lambda, observed)
%!  f = sum (sum (Lambda .* abs (Y)));
%!  for t = 1:size (S, 3)
%!    o = observed(:, t);
%!    [R, bad] = chol (Y(o, o));
%!    if (bad) f = Inf; return; endif
%!    f += sum (sum (S(o, o, t) .* Y(o, o))) - 2 * sum (log (diag (R)));
%!  endfor
%!endfunction

%!test
%! ## Three data sets, each observing part of 6 variables (1 and 5 never
%! ## together), against proximal gradient on the same objective.
%! p = 6; K = 3;
%! observed = logical ([1 1 1 1 0 0; 0 0 1 1 1 1; 1 1 0 0 0 1]');
%! S = zeros (p, p, K);
%! for t = 1:K
%!   C = chain_covariance (p, 20 + 10 * t, 10 + t);
%!   o = observed(:, t);
%!   S(o, o, t) = C(o, o);
%! endfor
%! S(! observed(:, 1), :, 1) = NaN;  # entries a set does not observe are not read
%! Lambda = 0.05 * ones (p);
%! [X, W, info] = sparse_inverse_covariance (S, Lambda, "Observed", observed, "Tolerance", 1e-12);
%! assert (info.converged);
%! assert (kkt (X, S, Lambda, observed) <= 1e-11);
%! assert (X(1, 5), 0);
%! for t = 1:K
%!   o = observed(:, t);
%!   assert (W(o, o, t), inv (X(o, o)), 1e-10);
%! endfor
%! ## The test's own reference: proximal gradient with backtracking.
%! f = @(Y) objective (Y, S, Lambda, observed);
%! Y = diag (diag (X)); step = 1; fy = f (Y);
%! for k = 1:20000
%!   G = zeros (p);
%!   for t = 1:K
%!     o = observed(:, t); G(o, o) += S(o, o, t) - inv (Y(o, o));
%!   endfor
%!   smooth = fy - sum (sum (Lambda .* abs (Y)));
%!   while true
%!     V = Y - step * G; N = sign (V) .* max (abs (V) - step * Lambda, 0);
%!     fn = f (N);
%!     if (isfinite (fn) && fn - sum (sum (Lambda .* abs (N))) <= smooth + sum (sum (G .* (N - Y))) + norm (N - Y, "fro") ^ 2 / (2 * step) + 1e-14 * abs (smooth))
%!       break;
%!     endif
%!     step /= 2;
%!   endwhile
%!   moved = max (abs (N(:) - Y(:))) / step;
%!   Y = N; fy = fn; step *= 1.5;
%!   if (moved <= 1e-9) break; endif
%! endfor
%! assert (X, Y, 1e-6);
%! assert (f (X) <= f (Y) + 1e-12);

%!test
%! ## No minimiser: a constant variable with an unpenalised diagonal.
%! S = chain_covariance (5, 20, 4); S(2, :) = 0; S(:, 2) = 0;
%! [X, W, info] = sparse_inverse_covariance (S, 0.1, "PenalizeDiagonal", false);
%! assert (info.converged, false);
%! assert (info.reason, "unbounded");
%! ## No estimate for the constant variable; the others, unlinked to it, are solved.
%! assert (all (isnan ([X(2, :), X(:, 2)', W(2, :), W(:, 2)'])));
%! rest = X([1 3:5], [1 3:5]);
%! assert (all (isfinite (rest(:))));

%!function S = sample_covariance (n, p, factor, seed)
%!  randn ("seed", seed);
%!  Z = randn (n, p);
%!  if (factor > 0)
%!    Z = factor * randn (n, 1) + sqrt (1 - factor ^ 2) * Z;
%!  endif
%!  Z -= mean (Z);
%!  S = (Z' * Z) / n;
%!  S = (S + S') / 2;
%!endfunction

%!test
%! ## Hard data: fewer samples than variables, a common factor of weight
%! ## 0.95, a small penalty. Each reaches the default tolerance, by the test's
%! ## own conditions, within a few dozen Newton iterations.
%! cases = {  # n, p, factor, lambda, penalise the diagonal
%!   20,  60, 0,    0.01,  true
%!   30, 100, 0,    0.05,  false
%!   50,  50, 0,    0.001, true
%!   12,  30, 0,    0.01,  false
%!  100,  30, 0.95, 0.01,  true
%! };
%! for k = 1:rows (cases)
%!   [n, p, factor, lambda, diagonal] = cases{k, :};
%!   S = sample_covariance (n, p, factor, k);
%!   [X, W, info] = sparse_inverse_covariance (S, lambda, "PenalizeDiagonal", diagonal);
%!   Lambda = lambda * (ones (p) - (! diagonal) * eye (p));
%!   assert (info.converged, true, sprintf ("case %d: %s", k, info.message));
%!   assert (info.iterations <= 60, sprintf ("case %d: %d iterations", k, info.iterations));
%!   assert (kkt (X, S, Lambda, true (p, 1)) <= 1e-7 * lambda, sprintf ("case %d", k));
%!   assert (all (eig ((X + X') / 2) > 0));
%!   assert (info.dualityGap <= 1e-6);
%! endfor

%!test
%! ## No penalty on a singular S (fewer samples than variables): no minimiser,
%! ## said at once instead of iterating; likewise an unpenalised pair of equal
%! ## variables whose diagonal is unpenalised.
%! S = sample_covariance (10, 20, 0, 7);
%! [X, W, info] = sparse_inverse_covariance (S, 0);
%! assert (info.reason, "unbounded");
%! assert (info.converged, false);
%! assert (info.iterations, 0);
%! assert (! isempty (strfind (info.message, "singular on 20 variables")));
%! S = sample_covariance (40, 4, 0, 8);
%! S(:, 4) = S(:, 3); S(4, :) = S(3, :);
%! Lambda = 0.1 * ones (4); Lambda(3:4, 3:4) = 0;
%! [X, W, info] = sparse_inverse_covariance (S, Lambda);
%! assert (info.reason, "unbounded");
%! assert (! isempty (strfind (info.message, "2 variables from variable 3")));
%! assert (all (isnan ([X(3:4, :)(:); X(:, 3:4)(:); W(3:4, :)(:)])));
%! ## With every pair penalised the same data have a minimiser.
%! [X, W, info] = sparse_inverse_covariance (S, 0.1, "PenalizeDiagonal", false);
%! assert (info.converged);

%!test
%! ## S as a cell array of K matrices is the p x p x K array.
%! p = 5; observed = logical ([1 1 1 1 0; 0 1 1 1 1]');
%! S = zeros (p, p, 2);
%! for t = 1:2
%!   C = chain_covariance (p, 30, 20 + t); o = observed(:, t);
%!   S(o, o, t) = C(o, o);
%! endfor
%! [X, W, info] = sparse_inverse_covariance (S, 0.05, "Observed", observed);
%! [Xc, Wc, infoc] = sparse_inverse_covariance ({S(:, :, 1), S(:, :, 2)}, 0.05, "Observed", observed);
%! assert (Xc, X);
%! assert (Wc, W);
%! assert (infoc.objective, info.objective);

%!test
%! ## Weights scale each data set's term: fully observed sets weighted by w
%! ## solve as one set with the weighted mean of their S and the penalty over
%! ## the sum of w; weights of 1 are the call without them.
%! S = cat (3, chain_covariance (4, 30, 31), chain_covariance (4, 12, 32));
%! w = [1 3];
%! [X, W, info] = sparse_inverse_covariance (S, 0.1, "Weights", w, "Tolerance", 1e-12);
%! Xm = sparse_inverse_covariance ((S(:, :, 1) + 3 * S(:, :, 2)) / 4, 0.1 / 4, "Tolerance", 1e-12);
%! assert (info.converged);
%! assert (X, Xm, 1e-9);
%! assert (sparse_inverse_covariance (S, 0.1, "Weights", [1; 1]), sparse_inverse_covariance (S, 0.1));

%!function check_session ()
%!  [X, W] = sparse_inverse_covariance ([2 0; 0 4], 0);
%!  assert (X, diag ([0.5 0.25]));
%!endfunction

%!test
%! ## Each route forced through the host reaches the same optimum by the
%! ## test's own conditions; the passes count as iterations, and the
%! ## automatic choice is the column route here (one data set).
%! S = chain_covariance (20, 30, 6);
%! Lambda = 0.05 * (ones (20) - eye (20));
%! X = {};
%! for method = {"newton", "columns", "auto"}
%!   [X{end + 1}, ~, info] = sparse_inverse_covariance (S, 0.05, "PenalizeDiagonal", false, "Tolerance", 1e-10, "Method", method{1});
%!   assert (info.converged, true, method{1});
%!   assert (kkt (X{end}, S, Lambda, true (20, 1)) <= 1e-10 * 0.05, method{1});
%!   assert (info.iterations > 0);
%! endfor
%! assert (X{2}, X{1}, 1e-7);
%! assert (X{3}, X{2});

%!test
%! S = chain_covariance (3, 10, 5); L = 0.1;
%! m = "sparse_inverse_covariance:";
%! calls = {
%!   [m "wrongInputCount"],  "got 1",        @() sparse_inverse_covariance (S), 1
%!   [m "tooManyOutputs"],   "4 outputs",    @() sparse_inverse_covariance (S, L), 4
%!   [m "invalidS"],         "S must",       @() sparse_inverse_covariance (S(:, 1:2), L), 1
%!   [m "invalidS"],         "S must",       @() sparse_inverse_covariance (single (S), L), 1
%!   [m "invalidS"],         "S must",       @() sparse_inverse_covariance (S + 1i, L), 1
%!   [m "invalidS"],         "symmetric",    @() sparse_inverse_covariance (S + triu (ones (3), 1), L), 1
%!   [m "invalidS"],         "cell 2",       @() sparse_inverse_covariance ({S, S(1:2, 1:2)}, L), 1
%!   [m "invalidS"],         "cell 1",       @() sparse_inverse_covariance ({single(S)}, L), 1
%!   [m "invalidS"],         "empty cell",   @() sparse_inverse_covariance ({}, L), 1
%!   [m "invalidS"],         "finite",       @() sparse_inverse_covariance ([S(:, 1:2) [NaN; 0; 1]], L), 1
%!   [m "invalidLambda"],    "non-negative", @() sparse_inverse_covariance (S, -0.1), 1
%!   [m "invalidLambda"],    "decrease",     @() sparse_inverse_covariance (S, [0.1 0.2]), 1
%!   [m "invalidLambda"],    "Lambda must",  @() sparse_inverse_covariance (S, ones (2)), 1
%!   [m "invalidLambda"],    "symmetric",    @() sparse_inverse_covariance (S, triu (ones (3))), 1
%!   [m "invalidOption"],    "pairs",        @() sparse_inverse_covariance (S, L, "Tolerance"), 1
%!   [m "unknownOption"],    "Foo",          @() sparse_inverse_covariance (S, L, "Foo", 1), 1
%!   [m "invalidTolerance"], "Tolerance",    @() sparse_inverse_covariance (S, L, "Tolerance", -1), 1
%!   [m "invalidMaxIterations"], "MaxIterations", @() sparse_inverse_covariance (S, L, "MaxIterations", 1.5), 1
%!   [m "invalidX0"],        "X0",           @() sparse_inverse_covariance (S, L, "X0", eye (2)), 1
%!   [m "invalidX0"],        "positive definite", @() sparse_inverse_covariance (S, L, "X0", -eye (3), "Screen", false), 1
%!   [m "invalidW0"],        "needs X0",     @() sparse_inverse_covariance (S, L, "W0", eye (3)), 1
%!   [m "invalidSweeps"],    "Sweeps",       @() sparse_inverse_covariance (S, L, "Sweeps", [3 1 2]), 1
%!   [m "invalidSweeps"],    "Sweeps",       @() sparse_inverse_covariance (S, L, "Sweeps", 0), 1
%!   [m "invalidVerbose"],   "Verbose",      @() sparse_inverse_covariance (S, L, "Verbose", 2), 1
%!   [m "invalidSeed"],      "Seed",         @() sparse_inverse_covariance (S, L, "Seed", -1), 1
%!   [m "invalidThreads"],   "Threads",      @() sparse_inverse_covariance (S, L, "Threads", 4097), 1
%!   [m "invalidObserved"],  "Observed",     @() sparse_inverse_covariance (S, L, "Observed", true (2, 1)), 1
%!   [m "invalidObserved"],  "variable 2",   @() sparse_inverse_covariance (S, L, "Observed", logical ([1; 0; 1])), 1
%!   [m "invalidWeights"],   "K = 1",        @() sparse_inverse_covariance (S, L, "Weights", [1 2]), 1
%!   [m "invalidWeights"],   "non-negative", @() sparse_inverse_covariance (S, L, "Weights", -1), 1
%!   [m "invalidWeights"],   "non-negative", @() sparse_inverse_covariance (S, L, "Weights", NaN), 1
%!   [m "invalidMethod"],    "auto, newton, columns", @() sparse_inverse_covariance (S, L, "Method", "blocks"), 1
%!   [m "invalidArgument"],  "columns method", @() sparse_inverse_covariance (cat (3, S, S), L, "Method", "columns"), 1
%! };
%! assert_all_refused (calls, @check_session);
