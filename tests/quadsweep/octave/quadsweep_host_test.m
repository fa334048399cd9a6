## quadsweep through the real Octave host: a direction known in advance, the
## blocks taken from the shape of S, the defaults for an empty tol and sweeps,
## the seed, and refused calls that leave the session working.

%!function [S, Lambda, Mask, X, W] = known_problem ()
%!  ## p = 2, K = 1, W = I: the three active entries reach their minimisers in
%!  ## one update each, in any order. Below the diagonal every input holds a
%!  ## value that would show if it were read.
%!  S = [3 -0.25; 100 2.5];
%!  Lambda = [0.5 0.5; -5 1.375];
%!  Mask = [1 1; 0 1];
%!  X = [0 1; 7 0.25];
%!  W = eye (2);
%!endfunction

%!function [S, Lambda, Mask, X, W] = coupled_problem ()
%!  ## p = 4, K = 3, nothing symmetric; every entry is covered by the first
%!  ## block, so none turns NaN, and the order of the updates shows in the bits.
%!  k = 1:48;
%!  S = reshape (sin (k), 4, 12);
%!  W = repmat (4 * eye (4), 1, 3) + 0.5 * reshape (cos (k), 4, 12);
%!  Lambda = 0.1 * (1 + reshape (sin (2 * k), 4, 12));
%!  Mask = reshape (mod (k, 3) != 0, 4, 12);
%!  Mask(:, 1:4) = true;
%!  X = reshape (cos (3 * (1:16)), 4, 4);
%!endfunction

%!test
%! [S, Lambda, Mask, X, W] = known_problem ();
%! ## (0,0): 0.5 - 2; (0,1): 0.25 - 0.5; (1,1): clipped to -X.
%! D = quadsweep (S, Lambda, Mask, 1e-6, 3, X, W);
%! assert (D, [-1.5 -0.25; 0 -0.25]);
%! assert (quadsweep (S, Lambda, logical (Mask), 1e-6, 3, X, W), D);

%!test
%! ## The same seed gives the same bits; another seed other bits.
%! [S, Lambda, Mask, X, W] = coupled_problem ();
%! D = quadsweep (S, Lambda, Mask, 1e-6, 3, X, W, 7);
%! assert (isequal (quadsweep (S, Lambda, Mask, 1e-6, 3, X, W, 7), D));
%! assert (! isequal (quadsweep (S, Lambda, Mask, 1e-6, 3, X, W, 8), D));
%! assert (all (isfinite (D(:))));
%! assert (tril (D, -1), zeros (4));

%!test
%! ## An empty tol is as good as any tolerance; an empty sweeps runs three sweeps.
%! [S, Lambda, Mask, X, W] = coupled_problem ();
%! D = quadsweep (S, Lambda, Mask, 1e-6, 3, X, W, 11);
%! assert (isequal (quadsweep (S, Lambda, Mask, [], [], X, W, 11), D));
%! assert (isequal (quadsweep (S, Lambda, Mask, NaN, 3.9, X, W, 11), D));
%! assert (! isequal (quadsweep (S, Lambda, Mask, [], 1, X, W, 11), D));
%! assert (quadsweep (S, Lambda, Mask, [], 0, X, W, 11), zeros (4));
%! assert (quadsweep (S, Lambda, Mask, [], -0.5, X, W), zeros (4));

%!test
%! ## p = 3, N = 8: two blocks; the NaN columns past them are not read.
%! [S, Lambda, Mask, X, W] = coupled_problem ();
%! S = S(1:3, 1:6); Lambda = Lambda(1:3, 1:6); Mask = Mask(1:3, 1:6);
%! W = W(1:3, 1:6); X = X(1:3, 1:3);
%! D = quadsweep (S, Lambda, Mask, 1e-6, 3, X, W, 3);
%! assert (isequal (quadsweep ([S NaN(3, 2)], Lambda, Mask, 1e-6, 3, X, W, 3), D));

%!test
%! ## N < p: no block, so the entries where X is non-zero on or above the
%! ## diagonal come out NaN and the rest 0; p = 0 gives an empty direction.
%! D = quadsweep (ones (3, 2), [], [], 1e-6, 1, [0 1 0; 4 0 0; 0 0 -2], []);
%! assert (isnan (D), logical ([0 1 0; 0 0 0; 0 0 1]));
%! assert (D(! isnan (D)), zeros (7, 1));
%! assert (size (quadsweep (zeros (0, 3), [], [], [], [], [], [])), [0 0]);

%!test
%! ## A refused call is an error the session survives.
%! [S, Lambda, Mask, X, W] = known_problem ();
%! try
%!   D = quadsweep (S, Lambda, Mask, 1e-6, 3, X);
%!   error ("quadsweep accepted six inputs");
%! catch err
%!   assert (err.identifier, "quadsweep:wrongInputCount");
%!   ## Octave puts the module's name before a MEX error's message.
%!   assert (err.message, "quadsweep: expected 7 inputs (S, Lambda, Mask, tol, sweeps, X, W) and an optional seed, got 6");
%! end_try_catch
%! assert (exist ("D", "var"), 0);
%! assert (quadsweep (S, Lambda, Mask, 1e-6, 3, X, W), [-1.5 -0.25; 0 -0.25]);

%!error id=quadsweep:tooManyOutputs [a, b] = quadsweep (1, 0, 1, 1e-6, 3, 1, 1)
%!error id=quadsweep:wrongInputCount quadsweep ()
%!error id=quadsweep:wrongInputCount quadsweep (1, 0, 1, 1e-6, 3, 1, 1, 1, 1)
%!error id=quadsweep:invalidS quadsweep (single (1), 0, 1, 1e-6, 3, 1, 1)
%!error id=quadsweep:invalidS quadsweep (true, 0, 1, 1e-6, 3, 1, 1)
%!error id=quadsweep:invalidS quadsweep ({1}, 0, 1, 1e-6, 3, 1, 1)
%!error id=quadsweep:invalidLambda quadsweep (1, 1i, 1, 1e-6, 3, 1, 1)
%!error id=quadsweep:invalidMask quadsweep (1, 0, int8 (1), 1e-6, 3, 1, 1)
%!error id=quadsweep:invalidMask quadsweep (1, 0, sparse (true), 1e-6, 3, 1, 1)
%!error id=quadsweep:invalidMask quadsweep (1, 0, "1", 1e-6, 3, 1, 1)
%!error id=quadsweep:invalidTol quadsweep (1, 0, 1, single (1e-6), 3, 1, 1)
%!error id=quadsweep:invalidSweeps quadsweep (1, 0, 1, 1e-6, int32 (3), 1, 1)
%!error id=quadsweep:invalidX quadsweep (1, 0, 1, 1e-6, 3, sparse (1), 1)
%!error id=quadsweep:invalidW quadsweep (1, 0, 1, 1e-6, 3, 1, 1 + 1i)
%!error id=quadsweep:invalidSeed quadsweep (1, 0, 1, 1e-6, 3, 1, 1, uint32 (1))
%!error id=quadsweep:tooLarge quadsweep (zeros (46341, 0), [], [], [], [], [], [])
%!error id=quadsweep:lambdaTooShort quadsweep (ones (2), [1 1 1], ones (2), 1e-6, 3, ones (2), eye (2))
%!error id=quadsweep:maskTooShort quadsweep (ones (2), ones (2), true (1, 3), 1e-6, 3, ones (2), eye (2))
%!error id=quadsweep:xTooShort quadsweep (ones (2), ones (2), ones (2), 1e-6, 3, [1 1 1], eye (2))
%!error <W must hold at least p\^2\*K = 8 values, got 4> quadsweep (ones (2, 4), ones (2, 4), ones (2, 4), 1e-6, 3, ones (2), eye (2))
%!error id=quadsweep:invalidSweeps quadsweep (1, 0, 1, 1e-6, NaN, 1, 1)
%!error id=quadsweep:invalidSweeps quadsweep (1, 0, 1, 1e-6, Inf, 1, 1)
%!error id=quadsweep:invalidSweeps quadsweep (1, 0, 1, 1e-6, 2^31, 1, 1)
%!error id=quadsweep:invalidSweeps quadsweep (1, 0, 1, 1e-6, -2^31 - 1, 1, 1)
%!error id=quadsweep:invalidSeed quadsweep (1, 0, 1, 1e-6, 3, 1, 1, -1)
%!error id=quadsweep:invalidSeed quadsweep (1, 0, 1, 1e-6, 3, 1, 1, 0.5)
%!error id=quadsweep:invalidSeed quadsweep (1, 0, 1, 1e-6, 3, 1, 1, 2^32)
%!error id=quadsweep:invalidSeed quadsweep (1, 0, 1, 1e-6, 3, 1, 1, [1 2])

%!test
%! ## After every refused call above, the same session still computes.
%! [S, Lambda, Mask, X, W] = known_problem ();
%! assert (quadsweep (S, Lambda, Mask, [], [], X, W, 0), [-1.5 -0.25; 0 -0.25]);
