## Ctrl-C stops select_penalty, its paths on one thread and on several: SIGINT
## sent to this Octave process during long solves raises
## select_penalty:interrupted, and the session goes on.

%!test
%! ## Fewer samples than variables and a tiny penalty: each path takes minutes.
%! randn ("seed", 3);
%! X = randn (20, 150);
%! for threads = [1 3]
%!   for criterion = {"stars", "cv"}
%!     system (sprintf ("sleep 0.5; kill -INT %d", getpid ()), false, "async");
%!     started = tic;
%!     try
%!       select_penalty (criterion{1}, X, "Lambdas", 1e-9, "Tolerance", 0, "Threads", threads, "Folds", 4);
%!       error ("not interrupted");
%!     catch failure
%!       assert (failure.identifier, "select_penalty:interrupted");
%!       assert (! isempty (strfind (failure.message, "Ctrl-C")));
%!     end_try_catch
%!     assert (toc (started) < 15);
%!     assert (select_penalty ("ebic", X(:, 1:3)) > 0);
%!   endfor
%! endfor
