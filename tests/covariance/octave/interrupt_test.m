## Ctrl-C stops sparse_inverse_covariance at its next Newton iteration, on one
## thread and on several: SIGINT sent to this Octave process during a long
## solve raises sparse_inverse_covariance:interrupted, and the session goes on.

%!function S = long_problem ()
%!  ## A tiny penalty on fewer samples than variables: X grows for thousands
%!  ## of Newton iterations, in each of four components.
%!  randn ("seed", 3);
%!  S = zeros (0);
%!  for block = 1:4
%!    Z = randn (20, 60); Z -= mean (Z);
%!    S = blkdiag (S, (Z' * Z) / 20);
%!  endfor
%!  S = (S + S') / 2;
%!endfunction

%!test
%! S = long_problem ();
%! for threads = [1 4]
%!   system (sprintf ("sleep 0.5; kill -INT %d", getpid ()), false, "async");
%!   started = tic;
%!   try
%!     sparse_inverse_covariance (S, 1e-9, "MaxIterations", 1e6, "Threads", threads);
%!     error ("not interrupted");
%!   catch failure
%!     assert (failure.identifier, "sparse_inverse_covariance:interrupted");
%!     assert (! isempty (strfind (failure.message, "Ctrl-C")));
%!   end_try_catch
%!   assert (toc (started) < 15);
%!   [X, W, info] = sparse_inverse_covariance ([2 0; 0 4], 0);
%!   assert (X, diag ([0.5 0.25]));
%! endfor

## At p = 3000 (n = 1000, lambda = 0.01) one direction's sweeps and its
## refinement run for minutes: Ctrl-C stops the call inside them. The bound is
## generous for a loaded machine; bench/ctrl_c_bench.py measures the latency.
%!test
%! randn ("seed", 5);
%! Z = randn (1000, 3000); Z -= mean (Z);
%! S = (Z' * Z) / 1000;
%! S = (S + S') / 2;
%! clear Z;
%! system (sprintf ("sleep 3; kill -INT %d", getpid ()), false, "async");
%! started = tic;
%! try
%!   sparse_inverse_covariance (S, 0.01);
%!   error ("not interrupted");
%! catch failure
%!   assert (failure.identifier, "sparse_inverse_covariance:interrupted");
%! end_try_catch
%! assert (toc (started) < 3 + 10);
