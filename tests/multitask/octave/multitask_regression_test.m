## multitask_regression through the real Octave host: optimality checked here
## from the subgradient conditions, a design whose optimum is known in closed
## form, paths, warm starts, capped runs, and every malformed call refused
## with its identifier while the session goes on.

%!function [A, Y] = problem (n, d, T, seed)
%!  randn ("state", seed);
%!  A = randn (n, d);
%!  W = zeros (d, T);
%!  W(1:3:12, :) = 1 + randn (4, T);
%!  Y = A * W + 0.1 * randn (n, T);
%!endfunction

%!function v = pnorm (x, p)
%!  if (p >= 1e6)
%!    v = max (abs (x));
%!  else
%!    v = sum (abs (x) .^ p) ^ (1 / p);
%!  endif
%!endfunction

%!function p = dual_exponent (q)
%!  if (q == 1)
%!    p = Inf;
%!  elseif (q >= 1e6)
%!    p = 1;
%!  else
%!    p = q / (q - 1);
%!  endif
%!endfunction

## Largest relative violation of: ||c_j||_q* <= lambda for every row, and
## ||c_j||_q* = lambda with <c_j, b_j> = lambda ||b_j||_q for non-zero rows,
## where C = A'(Y - A B).
%!function worst = violation (A, Y, B, lambda, q)
%!  C = A' * (Y - A * B);
%!  worst = 0;
%!  for j = 1:rows (B)
%!    dn = pnorm (C(j, :), dual_exponent (q));
%!    bn = pnorm (B(j, :), q);
%!    if (bn == 0)
%!      worst = max (worst, (dn - lambda) / lambda);
%!    else
%!      worst = max ([worst, abs(dn - lambda) / lambda, abs(C(j, :) * B(j, :)' - lambda * bn) / (lambda * bn)]);
%!    endif
%!  endfor
%!endfunction

%!function v = objective (A, Y, B, lambda, q)
%!  v = norm (A * B - Y, "fro") ^ 2 / 2;
%!  for j = 1:rows (B)
%!    v += lambda * pnorm (B(j, :), q);
%!  endfor
%!endfunction

%!function t = ifelse_tol (general)
%!  ## A gap of 1e-9 for general q leaves the subgradient test below its
%!  ## bound at every q with fewer iterations than 1e-12 would take.
%!  if (general)
%!    t = 1e-9;
%!  else
%!    t = 1e-12;
%!  endif
%!endfunction

%!function g = duality_gap (A, Y, B, lambda, q)
%!  ## The gap computed here: the dual point is the residual scaled to
%!  ## feasibility in the dual norm of every row of A'(Y - A B).
%!  R = Y - A * B;
%!  C = A' * R;
%!  qstar = dual_exponent (q);
%!  largest = 0;
%!  for j = 1:rows (C)
%!    largest = max (largest, pnorm (C(j, :), qstar));
%!  endfor
%!  Theta = R / max (1, largest / lambda);
%!  g = objective (A, Y, B, lambda, q) - (sum (Y(:) .* Theta(:)) - sum (Theta(:) .^ 2) / 2);
%!endfunction

%!test
%! ## Orthonormal columns separate the rows: soft thresholding (q = 1) and
%! ## Euclidean shrinkage (q = 2) of the rows of A'Y.
%! A = [eye(3); zeros(2, 3)];
%! A(:, 3) = [0; 0; 1; 1; 0] / sqrt (2);
%! Y = [3 4; 0.5 -0.5; 2 0; 2 0; 7 1];
%! lambda = 1.5;
%! G = A' * Y;
%! for method = {"gradient", "coordinate"}
%!   B = multitask_regression (A, Y, lambda, 1, "Method", method{1}, "Tolerance", 1e-15);
%!   assert (B, sign (G) .* max (abs (G) - lambda, 0), 1e-12);
%!   B = multitask_regression (A, Y, lambda, 2, "Method", method{1}, "Tolerance", 1e-15);
%!   scale = max (1 - lambda ./ sqrt (sum (G .^ 2, 2)), 0);
%!   assert (B, scale .* G, 1e-12);
%! endfor

%!test
%! ## The subgradient conditions for every rule and both methods.
%! [A, Y] = problem (40, 30, 4, 1);
%! for q = [1 2 Inf 1.5 3 4 8]
%!   general = q != 1 && q != 2 && q < 1e6;
%!   tolerance = ifelse_tol (general);
%!   for method = {"gradient", "coordinate"}
%!     [~, probe] = multitask_regression (A, Y, Inf, q);
%!     lambda = 0.2 * probe.lambdaMax;
%!     [B, info] = multitask_regression (A, Y, lambda, q, "Method", method{1}, "Tolerance", tolerance);
%!     assert (info.converged, true);
%!     assert (info.reason, "gap below tolerance");
%!     assert (info.method, method{1});
%!     assert (info.objective, objective (A, Y, B, lambda, q), 1e-10 * info.objective);
%!     assert (info.gap <= tolerance * info.objective);
%!     assert (duality_gap (A, Y, B, lambda, q), info.gap, 1e-11 * info.objective);
%!     assert (violation (A, Y, B, lambda, q) < 100 * sqrt (tolerance));
%!     assert (info.nonzeroRows, nnz (any (B, 2)));
%!     assert (0 < info.nonzeroRows && info.nonzeroRows < columns (A));
%!   endfor
%! endfor

%!test
%! ## lambdaMax is the smallest penalty with B = 0; a path starting there
%! ## returns one slice per penalty, each as good as its own solve.
%! [A, Y] = problem (40, 50, 3, 2);
%! [~, info] = multitask_regression (A, Y, Inf, 2);
%! top = info.lambdaMax;
%! assert (top, max (sqrt (sum ((A' * Y) .^ 2, 2))), 1e-12 * top);
%! lambdas = top * [1 0.5 0.2 0.1];
%! [B, info] = multitask_regression (A, Y, lambdas, 2, "Tolerance", 1e-12);
%! assert (size (B), [50 3 4]);
%! assert (all (B(:, :, 1)(:) == 0));
%! assert (info.iterations(1), 0);
%! assert (info.lambda, lambdas');
%! assert (all (info.converged));
%! for k = 1:4
%!   [Bk, single] = multitask_regression (A, Y, lambdas(k), 2, "Tolerance", 1e-12);
%!   assert (objective (A, Y, B(:, :, k), lambdas(k), 2), single.objective, 1e-10 * single.objective);
%! endfor
%! assert (issorted (info.nonzeroRows));
%! ## PathLength makes the same path from lambdaMax down to lambda.
%! [B2, info2] = multitask_regression (A, Y, 0.1 * top, 2, "PathLength", 3, "Tolerance", 1e-12);
%! assert (size (B2), [50 3 3]);
%! assert (info2.lambda, top * [1; sqrt(0.1); 0.1], 1e-12 * top);
%! assert (all (B2(:, :, 1)(:) == 0));
%! assert (all (info2.converged));

%!test
%! ## A warm start at the optimum ends at the first gap evaluation.
%! [A, Y] = problem (30, 20, 3, 3);
%! [B, info] = multitask_regression (A, Y, 5, Inf, "Tolerance", 1e-10);
%! [B2, again] = multitask_regression (A, Y, 5, Inf, "Tolerance", 1e-10, "B0", B);
%! assert (again.converged, true);
%! assert (again.iterations, 0);
%! assert (B2, B);

%!test
%! ## A capped run returns the point of smallest gap it checked, with the
%! ## reason and the gap there.
%! [A, Y] = problem (30, 40, 3, 4);
%! for method = {"gradient", "coordinate"}
%!   [B, info] = multitask_regression (A, Y, 2, 2, "MaxIterations", 3, "Tolerance", 1e-14, "Method", method{1});
%!   assert (info.converged, false);
%!   assert (info.reason, "iteration limit");
%!   assert (info.iterations, 3);
%!   assert (info.objective, objective (A, Y, B, 2, 2), 1e-10 * info.objective);
%!   assert (info.gap > 1e-14 * info.objective);
%! endfor
%! [~, info] = multitask_regression (A, Y, 2, 1.5, "Tolerance", 0);
%! assert (info.reason, "gap stalled");

%!test
%! ## Screening and Verbose change nothing but the work and the console.
%! [A, Y] = problem (30, 60, 3, 5);
%! [B1, with] = multitask_regression (A, Y, 3, 2, "Tolerance", 1e-12);
%! [B2, without] = multitask_regression (A, Y, 3, 2, "Tolerance", 1e-12, "screening", false);
%! assert (with.screenedRows > 0);
%! assert (without.screenedRows, 0);
%! assert (B1, B2, 1e-8);
%! text = evalc ("B3 = multitask_regression (A, Y, 3, 2, 'Tolerance', 1e-12, 'Verbose', true);");
%! assert (! isempty (strfind (text, "iteration      0  objective")));
%! assert (B3, B1);

%!test
%! ## Every malformed call is refused with its identifier and the session goes on.
%! A = randn (6, 4); Y = randn (6, 2);
%! calls = {
%!   {},                                       "multitask_regression:wrongInputCount"
%!   {A, Y, 1},                                "multitask_regression:wrongInputCount"
%!   {single(A), Y, 1, 2},                     "multitask_regression:invalidA"
%!   {A + 1i, Y, 1, 2},                        "multitask_regression:invalidA"
%!   {sparse(A), Y, 1, 2},                     "multitask_regression:invalidA"
%!   {ones(2, 2, 2), Y, 1, 2},                 "multitask_regression:invalidA"
%!   {[A(1:5, :); NaN(1, 4)], Y, 1, 2},        "multitask_regression:invalidA"
%!   {A, Y(1:5, :), 1, 2},                     "multitask_regression:invalidY"
%!   {A, [Y(1:5, :); Inf Inf], 1, 2},          "multitask_regression:invalidY"
%!   {A, "text", 1, 2},                        "multitask_regression:invalidY"
%!   {A, Y, 0, 2},                             "multitask_regression:invalidLambda"
%!   {A, Y, -1, 2},                            "multitask_regression:invalidLambda"
%!   {A, Y, NaN, 2},                           "multitask_regression:invalidLambda"
%!   {A, Y, [], 2},                            "multitask_regression:invalidLambda"
%!   {A, Y, [1 2; 3 4], 2},                    "multitask_regression:invalidLambda"
%!   {A, Y, [2 1 0], 2},                       "multitask_regression:invalidLambda"
%!   {A, Y, int8(1), 2},                       "multitask_regression:invalidLambda"
%!   {A, Y, 1, 0.5},                           "multitask_regression:invalidQ"
%!   {A, Y, 1, NaN},                           "multitask_regression:invalidQ"
%!   {A, Y, 1, [1 2]},                         "multitask_regression:invalidQ"
%!   {A, Y, 1, "2"},                           "multitask_regression:invalidQ"
%!   {A, Y, 1, 2, "Tolerance"},                "multitask_regression:invalidOption"
%!   {A, Y, 1, 2, 3, 4},                       "multitask_regression:invalidOption"
%!   {A, Y, 1, 2, "Speed", 1},                 "multitask_regression:unknownOption"
%!   {A, Y, 1, 2, "Tolerance", -1},            "multitask_regression:invalidTolerance"
%!   {A, Y, 1, 2, "Tolerance", NaN},           "multitask_regression:invalidTolerance"
%!   {A, Y, 1, 2, "Tolerance", Inf},           "multitask_regression:invalidTolerance"
%!   {A, Y, 1, 2, "MaxIterations", 2.5},       "multitask_regression:invalidMaxIterations"
%!   {A, Y, 1, 2, "MaxIterations", -1},        "multitask_regression:invalidMaxIterations"
%!   {A, Y, 1, 2, "MaxIterations", 2^31},      "multitask_regression:invalidMaxIterations"
%!   {A, Y, 1, 2, "B0", ones(3, 2)},           "multitask_regression:invalidB0"
%!   {A, Y, 1, 2, "B0", [NaN(1, 2); ones(3, 2)]}, "multitask_regression:invalidB0"
%!   {A, Y, 1, 2, "Verbose", "yes"},           "multitask_regression:invalidVerbose"
%!   {A, Y, 1, 2, "Method", "newton"},         "multitask_regression:invalidMethod"
%!   {A, Y, 1, 2, "Screening", 2},             "multitask_regression:invalidScreening"
%!   {A, Y, 1, 2, "PathLength", 0},            "multitask_regression:invalidPathLength"
%!   {A, Y, 1, 2, "PathLength", 1.5},          "multitask_regression:invalidPathLength"
%!   {A, Y, [2 1], 2, "PathLength", 3},        "multitask_regression:invalidPathLength"
%! };
%! for k = 1:rows (calls)
%!   try
%!     multitask_regression (calls{k, 1}{:});
%!     error ("call %d was accepted", k);
%!   catch err
%!     assert (err.identifier, calls{k, 2}, sprintf ("call %d: %s", k, err.message));
%!   end_try_catch
%! endfor
%! try
%!   [B, info, extra] = multitask_regression (A, Y, 1, 2);
%!   error ("three outputs were accepted");
%! catch err
%!   assert (err.identifier, "multitask_regression:tooManyOutputs");
%! end_try_catch
%! ## The session goes on: an exact result from the same session.
%! B = multitask_regression ([eye(2); 0 0], [3 4; 0.5 0; 0 0], 1, 2, "Tolerance", 1e-15);
%! assert (B, [3 4; 0 0] * (1 - 1 / 5), 1e-12);

%!test
%! ## Ctrl-C (SIGINT to this process) stops a long solve with an error, and
%! ## the session goes on.
%! randn ("state", 6);
%! A = randn (300, 20000);
%! Y = randn (300, 20);
%! system (sprintf ("sleep 0.5; kill -INT %d", getpid ()), false, "async");
%! started = tic ();
%! try
%!   multitask_regression (A, Y, 1, 1.5, "Tolerance", 0, "Screening", false);
%!   error ("the solve was not interrupted");
%! catch err
%!   assert (err.identifier, "multitask_regression:interrupted");
%! end_try_catch
%! assert (toc (started) < 20);
%! B = multitask_regression ([eye(2); 0 0], [3 4; 0.5 0; 0 0], 1, 2, "Tolerance", 1e-15);
%! assert (B, [3 4; 0 0] * (1 - 1 / 5), 1e-12);
