## status = run_octave_test (file)
## Runs the %!test and %!error blocks of FILE with Octave's test harness and
## returns 0 when every block passed, 1 otherwise (the exit status for CTest).
function status = run_octave_test (file)
  [passed, total] = test (file, "normal", stdout);
  printf ("%s: %d of %d blocks passed\n", file, passed, total);
  status = double (total == 0 || passed != total);
endfunction
