function one_output_bench (folder)
  ## one_output_bench (FOLDER): times the call X = normprox (V, rho, q), the
  ## call without options or record, through the module in FOLDER, and prints
  ## one line per case, "shape q seconds", the fastest of five rounds. Run by
  ## bench/one_output_bench.sh, which compares two builds.
  addpath (folder);
  rand ("seed", 1);
  cases = {10, 10, 1; 10, 10, 1.5; 1e5, 10, 1; 1e5, 10, 2; 1e5, 10, 1e6; 1e4, 10, 1.5; 300, 3000, 1e6};
  for c = 1:rows (cases)
    [M, N, q] = cases{c, :};
    V = 2 * rand (M, N) - 1;
    general = q != 1 && q != 2 && q < 1e6;
    reps = max (3, round (2e6 / numel (V) / (1 + 30 * general)));
    X = normprox (V, 0.3, q);
    best = Inf;
    for attempt = 1:5
      t = tic ();
      for r = 1:reps
        X = normprox (V, 0.3, q);
      endfor
      best = min (best, toc (t) / reps);
    endfor
    printf ("%dx%d %g %.9g\n", M, N, q, best);
  endfor
endfunction
