## Bad calls of both modules through the real Octave host, beyond those of the
## modules' own host tests: each must raise its identifier, with the module's
## name before the message, and leave the session able to compute both
## modules' results at once.

%!function expect_refused (identifier, call, outputs)
%!  try
%!    if (outputs == 2)
%!      [first, second] = call ();
%!    else
%!      result = call ();
%!    endif
%!    error ("bad_calls:accepted", "a call that %s should refuse was accepted", identifier);
%!  catch err
%!    assert (err.identifier, identifier);
%!    module = strtok (identifier, ":");
%!    assert (strncmp (err.message, [module ": "], numel (module) + 2), err.message);
%!  end_try_catch
%!  ## The session goes on: both modules give their exact results.
%!  assert (normprox ([3 -0.5 4; -1 2 0], [1; 0.5], 1), [2 0 3; -0.5 1.5 0]);
%!  assert (normprox ([3 4], 1, 2), ((5 - 1) / 5) * [3 4]);
%!  ## p = 1: g = S - W = 2 exceeds lambda = 0.5, so the step is 0.5 - 2.
%!  assert (quadsweep (3, 0.5, 1, [], 1, 0, 1), -1.5);
%!endfunction

%!test
%! ## normprox: counts of inputs and outputs, classes and sizes.
%! calls = {
%!   "normprox:wrongInputCount", @() normprox (ones (2)), 1
%!   "normprox:tooManyOutputs",  @() normprox ([1 2], 1, 2), 2
%!   "normprox:invalidV",        @() normprox (struct ("v", 1), 1, 1), 1
%!   "normprox:invalidV",        @() normprox (uint8 ([1 2]), 1, 1), 1
%!   "normprox:invalidV",        @() normprox (single ([1 2i]), 1, 1), 1
%!   "normprox:invalidRho",      @() normprox (ones (2), int32 ([1 1]), 1), 1
%!   "normprox:invalidRho",      @() normprox (ones (2), true (2, 1), 1), 1
%!   "normprox:invalidRho",      @() normprox (ones (2), {1, 1}, 1), 1
%!   "normprox:rhoTooShort",     @() normprox (ones (3, 2), [1 1], 2), 1
%!   "normprox:invalidQ",        @() normprox (ones (2), 1, sparse (2)), 1
%!   "normprox:invalidQ",        @() normprox (ones (2), 1, {2}), 1
%!   "normprox:invalidQ",        @() normprox (ones (2), 1, zeros (0, 3)), 1
%!   ## Sizes at 2^31 claim no memory when the other dimension is 0.
%!   "normprox:tooLarge",        @() normprox (zeros (2^31, 0), 1, 1), 1
%!   "normprox:tooLarge",        @() normprox (zeros (0, 2^31), 1, 1), 1
%! };
%! for k = 1:rows (calls)
%!   expect_refused (calls{k, :});
%! endfor

%!test
%! ## quadsweep: counts of inputs, and each input of a class it does not take.
%! S = [2 0.5; 0.5 3]; L = 0.25 * ones (2); M = ones (2); X = eye (2); W = eye (2);
%! calls = {
%!   "quadsweep:wrongInputCount", @() quadsweep (S), 1
%!   "quadsweep:wrongInputCount", @() quadsweep (S, L, M, [], []), 1
%!   "quadsweep:invalidS",        @() quadsweep (S + 1i, L, M, [], [], X, W), 1
%!   "quadsweep:invalidS",        @() quadsweep (sparse (S), L, M, [], [], X, W), 1
%!   "quadsweep:invalidS",        @() quadsweep (int32 (S), L, M, [], [], X, W), 1
%!   "quadsweep:invalidLambda",   @() quadsweep (S, sparse (L), M, [], [], X, W), 1
%!   "quadsweep:invalidLambda",   @() quadsweep (S, single (L), M, [], [], X, W), 1
%!   "quadsweep:invalidLambda",   @() quadsweep (S, uint16 (L), M, [], [], X, W), 1
%!   "quadsweep:invalidMask",     @() quadsweep (S, L, M * 1i, [], [], X, W), 1
%!   "quadsweep:invalidMask",     @() quadsweep (S, L, single (M), [], [], X, W), 1
%!   "quadsweep:invalidMask",     @() quadsweep (S, L, sparse (M), [], [], X, W), 1
%!   "quadsweep:invalidTol",      @() quadsweep (S, L, M, 1e-6i, [], X, W), 1
%!   "quadsweep:invalidTol",      @() quadsweep (S, L, M, true, [], X, W), 1
%!   "quadsweep:invalidSweeps",   @() quadsweep (S, L, M, [], 3i, X, W), 1
%!   "quadsweep:invalidSweeps",   @() quadsweep (S, L, M, [], single (3), X, W), 1
%!   "quadsweep:invalidX",        @() quadsweep (S, L, M, [], [], X * 1i, W), 1
%!   "quadsweep:invalidX",        @() quadsweep (S, L, M, [], [], single (X), W), 1
%!   "quadsweep:invalidX",        @() quadsweep (S, L, M, [], [], int8 (X), W), 1
%!   "quadsweep:invalidW",        @() quadsweep (S, L, M, [], [], X, sparse (W)), 1
%!   "quadsweep:invalidW",        @() quadsweep (S, L, M, [], [], X, single (W)), 1
%!   "quadsweep:invalidW",        @() quadsweep (S, L, M, [], [], X, int32 (W)), 1
%!   "quadsweep:invalidSeed",     @() quadsweep (S, L, M, [], [], X, W, 1 + 1i), 1
%!   "quadsweep:invalidSeed",     @() quadsweep (S, L, M, [], [], X, W, true), 1
%! };
%! for k = 1:rows (calls)
%!   expect_refused (calls{k, :});
%! endfor

%!test
%! ## quadsweep: empty and short inputs, sizes past the limits, sweep counts
%! ## and seeds that are not numbers in range.
%! S = [2 0.5; 0.5 3]; L = 0.25 * ones (2); M = ones (2); X = eye (2); W = eye (2);
%! calls = {
%!   "quadsweep:lambdaTooShort", @() quadsweep (S, [], M, [], [], X, W), 1
%!   "quadsweep:maskTooShort",   @() quadsweep (S, L, [], [], [], X, W), 1
%!   "quadsweep:xTooShort",      @() quadsweep (S, L, M, [], [], [], W), 1
%!   "quadsweep:wTooShort",      @() quadsweep (S, L, M, [], [], X, []), 1
%!   "quadsweep:wTooShort",      @() quadsweep ([S S], [L L], [M M], [], [], X, W), 1
%!   ## p = 2^16 does not fit the active list's 16-bit fields, nor p^2 in 2^31.
%!   "quadsweep:tooLarge",       @() quadsweep (zeros (65536, 0), [], [], [], [], [], []), 1
%!   "quadsweep:invalidSweeps",  @() quadsweep (S, L, M, [], -Inf, X, W), 1
%!   "quadsweep:invalidSweeps",  @() quadsweep (S, L, M, [], -NaN, X, W), 1
%!   "quadsweep:invalidSeed",    @() quadsweep (S, L, M, [], [], X, W, NaN), 1
%!   "quadsweep:invalidSeed",    @() quadsweep (S, L, M, [], [], X, W, Inf), 1
%! };
%! for k = 1:rows (calls)
%!   expect_refused (calls{k, :});
%! endfor
