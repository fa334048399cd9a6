## normprox through the real Octave host: the closed-form rules for q = 1 and
## q = 2 with exact values, a scalar rho, and a refused call that leaves the
## session working (every other refusal: normprox_bad_calls_test.m).

%!test
%! ## q = 1, soft thresholding, one threshold per row; 2 x 3 so rows and columns differ.
%! V = [3 -0.5 4; -1 2 -0];
%! X = normprox (V, [1; 0.5], 1);
%! assert (X, [2 0 3; -0.5 1.5 0]);
%! assert (1 ./ X(1, 2), Inf);   # |v| = rho gives +0
%! assert (1 ./ X(2, 3), Inf);   # -0 with rho > 0 gives +0

%!test
%! ## q = 2: x = ((norm - rho) / norm) * v, in the same grouping, so the bits match.
%! V = [3 -4 12; 0.1 0.2 0.3; 3 4 0];
%! rho = [1; 0.125; 5];
%! X = normprox (V, rho, 2);
%! for i = 1:2
%!   nrm = sqrt (V(i,1)^2 + V(i,2)^2 + V(i,3)^2);
%!   assert (X(i,:), ((nrm - rho(i)) / nrm) * V(i,:));
%! endfor
%! assert (X(3,:), [0 0 0]);   # rho equal to the norm

%!test
%! ## A scalar rho holds for every row.
%! V = [3 4; -6 8; 0 0];
%! assert (normprox (V, 1, 1), normprox (V, [1 1 1], 1));
%! assert (normprox (V, 1, 2), [0.8*3 0.8*4; 0.9*-6 0.9*8; 0 0]);

%!test
%! ## Empty shapes.
%! assert (size (normprox (zeros (0, 3), [], 2)), [0 3]);
%! assert (size (normprox (zeros (2, 0), [0 0], 1)), [2 0]);

%!test
%! ## A negative threshold is an error the session survives.
%! V = magic (4);
%! try
%!   X = normprox (V, [1 1 -1 1], 1);
%!   error ("normprox accepted a negative threshold");
%! catch err
%!   assert (err.identifier, "normprox:negativeRho");
%!   ## Octave puts the module's name before a MEX error's message.
%!   assert (err.message, "normprox: rho should be non-negative!");
%! end_try_catch
%! assert (exist ("X", "var"), 0);
%! assert (normprox (V, 0, 1), V);
