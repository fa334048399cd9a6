## How a call ended, in one shape for every solver through the real host: the
## info struct starts with converged, reason, message and iterations, then the
## solver's measures (one value per penalty, as converged holds them), then
## what is common to the call; a bad call in between leaves the session going.

%!function check_info (info, fields, count, orientation)
%!  names = fieldnames (info);
%!  assert (names(1:numel (fields))', fields);
%!  assert (islogical (info.converged));
%!  assert (numel (info.converged), count);
%!  if (count > 1)
%!    assert (size (info.converged, orientation), count);
%!  endif
%!  assert (ischar (info.reason) && ! isempty (info.reason));
%!  assert (ischar (info.message) && ! isempty (info.message));
%!  assert (size (info.iterations), size (info.converged));
%!  assert (all (info.iterations >= 0 & info.iterations == round (info.iterations)));
%!  for k = 5:numel (fields)
%!    value = info.(fields{k});
%!    if (isnumeric (value) && numel (value) != 1)
%!      assert (size (value), size (info.converged));
%!    endif
%!  endfor
%!endfunction

%!test
%! randn ("seed", 1);
%! Z = randn (40, 5);
%! S = cov (Z);
%! A = randn (20, 6); Y = A(:, 1:2) * [1 0; 0 -1] + 0.1 * randn (20, 2);
%! shared = {"converged", "reason", "message", "iterations"};
%! covariance = [shared, {"optimality", "objective", "dualityGap", "components", "isolated"}];
%! regression = [shared, {"objective", "gap", "nonzeroRows", "screenedRows"}];
%! ## info, its fields, how many penalties it tells of, and along which dimension
%! calls = {
%!   @() nthargout (3, @sparse_inverse_covariance, S, 0.1), covariance, 1, 2
%!   @() nthargout (3, @sparse_inverse_covariance, S, [0.3 0.1]), covariance, 2, 2
%!   @() nthargout (2, @multitask_regression, A, Y, 1, 2), [regression, {"lambda", "lambdaMax", "method"}], 1, 1
%!   @() nthargout (2, @multitask_regression, A, Y, 1, 1.5, "PathLength", 3), ...
%!       [regression, {"lambda", "lambdaMax", "method"}], 3, 1
%!   @() getfield (nthargout (3, @select_penalty, "ebic", Z), "info"), covariance, 1, 2
%!   @() getfield (nthargout (3, @select_penalty, "cv", A, Y, "Folds", 3), "info"), regression, 1, 1
%! };
%! for k = 1:rows (calls)
%!   [call, fields, count, orientation] = deal (calls{k, :});
%!   check_info (call (), fields, count, orientation);
%!   try
%!     multitask_regression (A, Y, -1, 2);
%!   catch err
%!     assert (err.identifier, "multitask_regression:invalidLambda");
%!   end_try_catch
%! endfor

## A path whose second penalty does not converge (the first, lambdaMax, has
## B = 0): the call's message is that penalty's, named; each solver's message
## says why in its own words.
%!test
%! randn ("seed", 2);
%! A = randn (30, 8); Y = randn (30, 3);
%! [~, info] = multitask_regression (A, Y, 1, 1.5, "PathLength", 2, "MaxIterations", 3, "Tolerance", 1e-14);
%! assert (info.converged, [true; false]);
%! assert (info.reason, "iteration limit");
%! assert (regexp (info.message, "^lambda 2: the iteration limit \\(3\\) came before", "once"), 1);
%! [~, info] = multitask_regression (A, Y, 2, 2);
%! assert (info.converged);
%! assert (info.message, sprintf ("the duality gap met the tolerance after %d iterations", info.iterations));
%! Z = randn (50, 6);
%! [~, ~, info] = sparse_inverse_covariance (cov (Z), [0.5 0.05], "MaxIterations", 1, "Tolerance", 1e-14);
%! assert (strncmp (info.message, "Lambda ", 7));
