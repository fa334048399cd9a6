## normprox through the real Octave host: the closed-form rules for q = 1 and
## q = 2 with exact values, a scalar rho, and refused calls that leave the
## session working.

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

%!error <rho should be non-negative!> normprox (zeros (2, 0), [0 -1], 2)
%!error id=normprox:wrongInputCount normprox (1, 1)
%!error id=normprox:wrongInputCount normprox ()
%!error id=normprox:wrongInputCount normprox (1, 1, 1, 1)
%!error id=normprox:tooManyOutputs [a, b] = normprox (1, 1, 1)
%!error id=normprox:invalidV normprox (single (1), 1, 1)
%!error id=normprox:invalidV normprox (int32 (1), 1, 1)
%!error id=normprox:invalidV normprox (1 + 2i, 1, 1)
%!error id=normprox:invalidV normprox (sparse ([1 0; 0 1]), 1, 1)
%!error id=normprox:invalidV normprox (true (2), 1, 1)
%!error id=normprox:invalidV normprox ("ab", 1, 1)
%!error id=normprox:invalidV normprox (ones (2, 2, 2), 1, 1)
%!error id=normprox:invalidV normprox ({1}, 1, 1)
%!error id=normprox:invalidRho normprox (ones (2), single ([1 1]), 1)
%!error id=normprox:invalidRho normprox (ones (2), [1i 1], 1)
%!error id=normprox:invalidRho normprox (ones (2), sparse ([1 1]), 1)
%!error <rho must be a scalar or hold at least M = 5 values, got 3> normprox (ones (5, 2), [1 1 1], 1)
%!error id=normprox:rhoTooShort normprox (ones (2), [], 1)
%!error id=normprox:invalidQ normprox (ones (2), 1, [])
%!error id=normprox:invalidQ normprox (ones (2), 1, 2i)
%!error id=normprox:invalidQ normprox (ones (2), 1, true)
%!error id=normprox:invalidQ normprox (ones (2), 1, "2")

%!test
%! ## After every refused call above, the same session still computes.
%! assert (normprox ([2 -3], 1, 1), [1 -2]);
%! assert (normprox ([3 4], 0, int8 (2)), [3 4]);
