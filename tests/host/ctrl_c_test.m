## Ctrl-C during a long call of each module through the real Octave host: SIGINT
## sent to this Octave process from a background shell stops normprox at its
## next row (at its next block of rows on threads) and quadsweep before its
## next sweep, each raising <module>:interrupted, and the session goes on, for
## a second Ctrl-C too.

%!function [err, seconds] = interrupted_call (call)
%!  ## SIGINT to this process 0.5 s into the call.
%!  system (sprintf ("sleep 0.5; kill -INT %d", getpid ()), false, "async");
%!  start = tic ();
%!  err = [];
%!  try
%!    call ();
%!  catch caught
%!    err = caught;
%!  end_try_catch
%!  seconds = toc (start);
%!endfunction

%!test
%! ## Seconds of rows for the general rule: about 20 on one thread, 3 for the
%! ## accurate rule at q = 1.7.
%! V = sin ((1:2e5)' * (1:50));
%! for options = {{}, {"Threads", 4}, {"Method", "accurate"}}
%!   [err, seconds] = interrupted_call (@() normprox (V, 0.5, 1.7, options{1}{:}));
%!   assert (! isempty (err), "the call ran to its end");
%!   assert (err.identifier, "normprox:interrupted");
%!   assert (err.message, "normprox: interrupted by the user (Ctrl-C)");
%!   assert (seconds < 5);
%!   assert (normprox ([3 -0.5 4; -1 2 0], [1; 0.5], 1), [2 0 3; -0.5 1.5 0]);
%! endfor

%!test
%! ## Many sweeps over 45150 active entries: each sweep shuffles them all
%! ## (about a minute of them, so that a lost Ctrl-C fails the test, not CI).
%! p = 300;
%! S = 0.5 * ones (p) + eye (p);
%! [err, seconds] = interrupted_call (@() quadsweep (S, 0.01, ones (p), [], 1e5, eye (p), eye (p), 1));
%! assert (! isempty (err), "the call ran to its end");
%! assert (err.identifier, "quadsweep:interrupted");
%! assert (seconds < 5);
%! [D, info] = quadsweep (S, 0.01, ones (p), [], 2, eye (p), eye (p), 1);
%! assert (info.sweeps, 2);
%! assert (info.activeSetSize, p * (p + 1) / 2);
