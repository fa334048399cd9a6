## quadsweep through the real Octave host: a direction known in advance, the
## blocks taken from the shape of S, the defaults for an empty tol and sweeps,
## the seed, and a refused call that leaves the session working (every other
## refusal: quadsweep_bad_calls_test.m).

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

%!test
%! ## p = 3, N = 8: two blocks; the NaN columns past them are not read.
%! [S, Lambda, Mask, X, W] = coupled_problem ();
%! S = S(1:3, 1:6); Lambda = Lambda(1:3, 1:6); Mask = Mask(1:3, 1:6);
%! W = W(1:3, 1:6); X = X(1:3, 1:3);
%! D = quadsweep (S, Lambda, Mask, 1e-6, 3, X, W, 3);
%! assert (isequal (quadsweep ([S NaN(3, 2)], Lambda, Mask, 1e-6, 3, X, W, 3), D));

%!test
%! ## An active entry that no block covers comes out NaN; p = 0 gives an empty
%! ## direction.
%! D = quadsweep (ones (3), zeros (3), zeros (3), 1e-6, 1, [0 1 0; 4 0 0; 0 0 -2], eye (3));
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
