## Every malformed call of quadsweep through the real Octave host: each raises
## its identifier with a message that names the argument, and after each the
## same session still gives exact results.

%!function check_session ()
%!  ## p = 1: g = S - W = 2 exceeds lambda = 0.5, so the step is 0.5 - 2.
%!  assert (quadsweep (3, 0.5, 1, [], 1, 0, 1), -1.5);
%!  assert (quadsweep ([2 0.5; 0.5 3], 0.25*[0 1; 1 0], ones (2), [], [], eye (2), eye (2), 7),
%!          [-1 -0.25; 0 -2]);
%!endfunction

%!test
%! ## p = 2, K = 1 unless the call says otherwise.
%! S = [2 0.5; 0.5 3]; L = 0.25 * ones (2); M = ones (2); X = eye (2); W = eye (2);
%! ## identifier, what the message names, call, number of outputs
%! calls = {
%!   "quadsweep:wrongInputCount", "7 inputs",   @() quadsweep (), 1
%!   "quadsweep:wrongInputCount", "got 1",      @() quadsweep (S), 1
%!   "quadsweep:wrongInputCount", "got 5",      @() quadsweep (S, L, M, [], []), 1
%!   "quadsweep:wrongInputCount", "got 6",      @() quadsweep (S, L, M, [], [], X), 1
%!   "quadsweep:tooManyOutputs",  "2 outputs", @() quadsweep (S, L, M, [], [], X, W), 3
%!   "quadsweep:invalidS",        "S must",     @() quadsweep (S + 1i, L, M, [], [], X, W), 1
%!   "quadsweep:invalidS",        "S must",     @() quadsweep (sparse (S), L, M, [], [], X, W), 1
%!   "quadsweep:invalidS",        "S must",     @() quadsweep (int32 (S), L, M, [], [], X, W), 1
%!   "quadsweep:invalidS",        "S must",     @() quadsweep (single (S), L, M, [], [], X, W), 1
%!   "quadsweep:invalidS",        "S must",     @() quadsweep (true (2), L, M, [], [], X, W), 1
%!   "quadsweep:invalidS",        "S must",     @() quadsweep ({S}, L, M, [], [], X, W), 1
%!   "quadsweep:invalidLambda",   "Lambda must", @() quadsweep (S, sparse (L), M, [], [], X, W), 1
%!   "quadsweep:invalidLambda",   "Lambda must", @() quadsweep (S, single (L), M, [], [], X, W), 1
%!   "quadsweep:invalidLambda",   "Lambda must", @() quadsweep (S, uint16 (L), M, [], [], X, W), 1
%!   "quadsweep:invalidLambda",   "Lambda must", @() quadsweep (S, L * 1i, M, [], [], X, W), 1
%!   "quadsweep:invalidMask",     "Mask must",  @() quadsweep (S, L, M * 1i, [], [], X, W), 1
%!   "quadsweep:invalidMask",     "Mask must",  @() quadsweep (S, L, single (M), [], [], X, W), 1
%!   "quadsweep:invalidMask",     "Mask must",  @() quadsweep (S, L, sparse (M), [], [], X, W), 1
%!   "quadsweep:invalidMask",     "Mask must",  @() quadsweep (S, L, int8 (M), [], [], X, W), 1
%!   "quadsweep:invalidMask",     "Mask must",  @() quadsweep (S, L, sparse (true (2)), [], [], X, W), 1
%!   "quadsweep:invalidMask",     "Mask must",  @() quadsweep (S, L, "1111", [], [], X, W), 1
%!   "quadsweep:invalidTol",      "tol must",   @() quadsweep (S, L, M, 1e-6i, [], X, W), 1
%!   "quadsweep:invalidTol",      "tol must",   @() quadsweep (S, L, M, true, [], X, W), 1
%!   "quadsweep:invalidTol",      "tol must",   @() quadsweep (S, L, M, single (1e-6), [], X, W), 1
%!   "quadsweep:invalidX",        "X must",     @() quadsweep (S, L, M, [], [], X * 1i, W), 1
%!   "quadsweep:invalidX",        "X must",     @() quadsweep (S, L, M, [], [], single (X), W), 1
%!   "quadsweep:invalidX",        "X must",     @() quadsweep (S, L, M, [], [], int8 (X), W), 1
%!   "quadsweep:invalidX",        "X must",     @() quadsweep (S, L, M, [], [], sparse (X), W), 1
%!   "quadsweep:invalidW",        "W must",     @() quadsweep (S, L, M, [], [], X, sparse (W)), 1
%!   "quadsweep:invalidW",        "W must",     @() quadsweep (S, L, M, [], [], X, single (W)), 1
%!   "quadsweep:invalidW",        "W must",     @() quadsweep (S, L, M, [], [], X, int32 (W)), 1
%!   "quadsweep:invalidW",        "W must",     @() quadsweep (S, L, M, [], [], X, W + 1i), 1
%!   ## p = 2^16 does not fit the active list's 16-bit fields, nor p^2 in 2^31.
%!   "quadsweep:tooLarge",        "2^31",       @() quadsweep (zeros (65536, 0), [], [], [], [], [], []), 1
%!   "quadsweep:tooLarge",        "2^31",       @() quadsweep (zeros (46341, 0), [], [], [], [], [], []), 1
%!   ## A tall S used to give no block and a NaN direction.
%!   "quadsweep:sTooNarrow",      "S must",     @() quadsweep (ones (3, 2), [], [], [], 1, zeros (3), []), 1
%!   "quadsweep:lambdaTooShort",  "Lambda must", @() quadsweep (S, [], M, [], [], X, W), 1
%!   "quadsweep:lambdaTooShort",  "Lambda must", @() quadsweep (S, [1 1 1], M, [], [], X, W), 1
%!   "quadsweep:lambdaTooLong",   "= 4 values", @() quadsweep (S, [L L], M, [], [], X, W), 1
%!   "quadsweep:maskTooShort",    "Mask must",  @() quadsweep (S, L, [], [], [], X, W), 1
%!   "quadsweep:maskTooShort",    "Mask must",  @() quadsweep (S, L, true (1, 3), [], [], X, W), 1
%!   "quadsweep:maskTooLong",     "Mask must",  @() quadsweep (S, L, ones (3), [], [], X, W), 1
%!   "quadsweep:wTooShort",       "W must",     @() quadsweep (S, L, M, [], [], X, []), 1
%!   "quadsweep:wTooShort",       "= 8 values", @() quadsweep ([S S], [L L], [M M], [], [], X, W), 1
%!   "quadsweep:wTooLong",        "W must",     @() quadsweep (S, L, M, [], [], X, [W W]), 1
%!   "quadsweep:xTooShort",       "X must",     @() quadsweep (S, L, M, [], [], [], W), 1
%!   "quadsweep:xTooShort",       "X must",     @() quadsweep (S, L, M, [], [], [1 1 1], W), 1
%!   "quadsweep:xWrongSize",      "1x4 double", @() quadsweep (S, L, M, [], [], [1 0 0 1], W), 1
%!   "quadsweep:xWrongSize",      "3x3 double", @() quadsweep (S, L, M, [], [], eye (3), W), 1
%!   "quadsweep:negativeLambda",  "(1, 2)",     @() quadsweep (S, [0 -0.25; 0 0], M, [], [], X, W), 1
%!   "quadsweep:negativeLambda",  "Lambda must", @() quadsweep (S, -0.25, M, [], [], X, W), 1
%!   "quadsweep:nanLambda",       "got NaN",    @() quadsweep (S, [0 0; 0 NaN], M, [], [], X, W), 1
%!   "quadsweep:invalidSweeps",   "sweeps must", @() quadsweep (S, L, M, [], 3i, X, W), 1
%!   "quadsweep:invalidSweeps",   "sweeps must", @() quadsweep (S, L, M, [], true, X, W), 1
%!   "quadsweep:invalidSweeps",   "sweeps must", @() quadsweep (S, L, M, [], "3", X, W), 1
%!   "quadsweep:invalidSweeps",   "got NaN",    @() quadsweep (S, L, M, [], NaN, X, W), 1
%!   "quadsweep:invalidSweeps",   "got NaN",    @() quadsweep (S, L, M, [], -NaN, X, W), 1
%!   "quadsweep:invalidSweeps",   "got Inf",    @() quadsweep (S, L, M, [], Inf, X, W), 1
%!   "quadsweep:invalidSweeps",   "got -Inf",   @() quadsweep (S, L, M, [], -Inf, X, W), 1
%!   "quadsweep:invalidSweeps",   "got -1",     @() quadsweep (S, L, M, [], -1, X, W), 1
%!   "quadsweep:invalidSweeps",   "got -0.5",   @() quadsweep (S, L, M, [], -0.5, X, W), 1
%!   "quadsweep:invalidSweeps",   "got -3",     @() quadsweep (S, L, M, [], int8 (-3), X, W), 1
%!   "quadsweep:invalidSweeps",   "2^31",       @() quadsweep (S, L, M, [], 2^31, X, W), 1
%!   ## tol and sweeps swapped.
%!   "quadsweep:invalidSweeps",   "tolerance",  @() quadsweep (S, L, M, 3, 1e-6, X, W), 1
%!   "quadsweep:invalidSweeps",   "1x2 double", @() quadsweep (S, L, M, [], [2 9], X, W), 1
%!   "quadsweep:invalidSeed",     "seed must",  @() quadsweep (S, L, M, [], [], X, W, 1 + 1i), 1
%!   "quadsweep:invalidSeed",     "seed must",  @() quadsweep (S, L, M, [], [], X, W, true), 1
%!   "quadsweep:invalidSeed",     "seed must",  @() quadsweep (S, L, M, [], [], X, W, {1}), 1
%!   "quadsweep:invalidSeed",     "got NaN",    @() quadsweep (S, L, M, [], [], X, W, NaN), 1
%!   "quadsweep:invalidSeed",     "got Inf",    @() quadsweep (S, L, M, [], [], X, W, Inf), 1
%!   "quadsweep:invalidSeed",     "got -1",     @() quadsweep (S, L, M, [], [], X, W, -1), 1
%!   "quadsweep:invalidSeed",     "got -1",     @() quadsweep (S, L, M, [], [], X, W, int16 (-1)), 1
%!   "quadsweep:invalidSeed",     "got 0.5",    @() quadsweep (S, L, M, [], [], X, W, 0.5), 1
%!   "quadsweep:invalidSeed",     "got 4294967296", @() quadsweep (S, L, M, [], [], X, W, 2^32), 1
%!   "quadsweep:invalidSeed",     "got 4294967296", @() quadsweep (S, L, M, [], [], X, W, int64 (2^32)), 1
%!   "quadsweep:invalidSeed",     "1x2 double", @() quadsweep (S, L, M, [], [], X, W, [1 2]), 1
%!   "quadsweep:invalidOption",   "pairs",      @() quadsweep (S, L, M, [], [], X, W, "Threads"), 1
%!   "quadsweep:invalidOption",   "input 9",    @() quadsweep (S, L, M, [], [], X, W, 1, 1), 1
%!   "quadsweep:invalidOption",   "pairs",      @() quadsweep (S, L, M, [], [], X, W, 1, "Threads"), 1
%!   "quadsweep:unknownOption",   "'Threads'",  @() quadsweep (S, L, M, [], [], X, W, "Threads", 2), 1
%!   "quadsweep:unknownOption",   "'Threads'",  @() quadsweep (S, L, M, [], [], X, W, 7, "Threads", 2), 1
%! };
%! assert_all_refused (calls, @check_session);

%!test
%! ## The accepted neighbours of the refusals above.
%! S = [2 0.5; 0.5 3]; L = 0.25 * [0 1; 1 0]; M = ones (2); X = eye (2); W = eye (2);
%! D = quadsweep (S, L, M, [], [], X, W, 7);
%! assert (D, [-1 -0.25; 0 -2]);
%! ## Sweep counts and seeds of integer classes, empty ones, and a column Lambda.
%! assert (quadsweep (S, L, M, [], int32 (3), X, W, uint32 (7)), D);
%! assert (quadsweep (S, L, M, [], uint8 (3), X, W, int8 (7)), D);
%! assert (quadsweep (S, L, M, [], 3.9, X, W, 7), D);
%! assert (quadsweep (S, L(:), M(:), [], zeros (0, 1), X, W(:), []), D);
%! assert (quadsweep (S, L, M, [], 0, X, W, 7), zeros (2));
%! assert (quadsweep (S, L, M, [], -0, X, W, 7), zeros (2));
%! ## A weight below the diagonal is not read, so it may be anything.
%! assert (quadsweep (S, [0 0.25; -5 0], M, [], [], X, W, 7), D);
%! ## A scalar weight stands for every entry of every block.
%! S2 = [S S]; W2 = [W W]; M2 = [M M];
%! assert (isequal (quadsweep (S2, 0.125, M2, [], [], X, W2, 3),
%!                  quadsweep (S2, 0.125 * ones (2, 4), M2, [], [], X, W2, 3)));
%! ## No rows: the empty direction, whatever the empty stacks.
%! assert (size (quadsweep (zeros (0, 3), [], [], [], [], [], [])), [0 0]);
