## How soon Ctrl-C stops sparse_inverse_covariance at p = 3000 (n = 1000,
## lambda = 0.01) from Octave: a real SIGINT is sent after each delay, and the
## time from the signal to the interrupted error is printed per delay.
##   octave --eval "addpath('build/octave'); addpath('bench'); ctrl_c_bench"
## The target is at most 1 s for each delay; bench/ctrl_c_bench.py measures Python.
function ctrl_c_bench (delays = [1 5 20 45])
  randn ("seed", 0);
  Z = randn (1000, 3000); Z -= mean (Z);
  S = (Z' * Z) / 1000;
  S = (S + S') / 2;
  clear Z;
  printf ("| delay before SIGINT (s) | time to the interrupted error (s) |\n|---:|---:|\n");
  for delay = delays
    stamp = [tempname() ".sent"];
    ## The shell writes the moment it sends the signal, in seconds since the epoch.
    system (sprintf ("sleep %g; date +%%s.%%N > %s; kill -INT %d", delay, stamp, getpid ()), false, "async");
    try
      sparse_inverse_covariance (S, 0.01, "MaxIterations", 1000);
      printf ("| %g | finished before the signal |\n", delay);
    catch failure
      stopped = time ();
      pause (0.2);
      sent = str2double (fileread (stamp));
      printf ("| %g | %.3f |\n", delay, stopped - sent);
      assert (failure.identifier, "sparse_inverse_covariance:interrupted");
    end_try_catch
    unlink (stamp);
  endfor
endfunction
