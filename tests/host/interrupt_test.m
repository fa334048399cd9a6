## Ctrl-C reaches the host layer through the real Octave host: SIGINT sent to
## this Octave process while a module polls host::interruptRequested() makes
## it answer true, other signals (a child process ending) do not, and the
## session goes on, for a second Ctrl-C too.

%!function [interrupted, seconds] = poll_with_signal (command, limit)
%!  ## `command` runs in the background and signals this process.
%!  system (strrep (command, "PID", num2str (getpid ())), false, "async");
%!  [interrupted, seconds] = interrupt_probe (limit);
%!endfunction

%!test
%! addpath (getenv ("NORMPROX_TEST_MODULES"));
%! for attempt = 1:2
%!   [interrupted, seconds] = poll_with_signal ("sleep 0.3; kill -INT PID", 20);
%!   assert (interrupted);
%!   assert (seconds < 15);
%!   assert (normprox ([3 -0.5 4; -1 2 0], [1; 0.5], 1), [2 0 3; -0.5 1.5 0]);
%! endfor
%! ## Only a child ending: SIGCHLD is caught by Octave, but is no interrupt.
%! [interrupted, seconds] = poll_with_signal ("sleep 0.1", 1.5);
%! assert (! interrupted);
%! assert (seconds >= 1.5);
