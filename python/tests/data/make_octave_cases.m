% Writes octave_cases.txt: inputs and results of the Octave modules, every
% double as its 16 hex digits (num2hex), for the Python package's bit tests.
% Run from the project root with the built modules on the path:
%   octave --no-gui --eval "addpath('build/octave', 'python/tests/data'); make_octave_cases"
% Each case is a `case` line, then one line per array: its name, its size
% and its values in column-major order; `console` holds what the call
% printed, hex-coded as bytes.
function make_octave_cases ()
  rand ("twister", 14);
  randn ("twister", 14);
  folder = fileparts (mfilename ("fullpath"));
  file = fopen (fullfile (folder, "octave_cases.txt"), "w");
  cleanup = onCleanup (@() fclose (file));

  spread = @(M, N) (2 * rand (M, N) - 1) .* 10 .^ (4 * rand (M, N) - 2);
  % Rows the thresholds cut at about half: per row and one for all.
  cases = {
    "soft threshold", spread(9, 5), rand(9, 1), 1
    "soft threshold, one rho", spread(9, 5), 0.3, 1
    "euclidean", spread(9, 5), rand(1, 9) * 2, 2
    "euclidean, zero rows and thresholds", [zeros(2, 4); spread(3, 4)], [0; 1; 0; 1e3; 0.5], 2
    "max norm, carried multiplier", spread(40, 6), rand(40, 1) * 3, Inf
    "max norm from 1e6", spread(12, 7), 0.8, 1e6
    "max norm, a NaN row", [spread(3, 5); [1 NaN 2 3 4]; spread(3, 5)], 0.5, Inf
    "general q = 1.5", spread(12, 7), rand(12, 1) * 2, 1.5
    "general q = 3", spread(12, 7), rand(12, 1) * 2, 3
    "general q = 1.1", spread(6, 9), 0.4, 1.1
    "general q = 4.5", spread(6, 9), 0.4, 4.5
    "general q, one column", spread(8, 1), 0.25, 1.7
    "general q, one row", spread(1, 30), 1.5, 2.5
    "general q, a NaN row reports", [spread(2, 3); [NaN 1 2]; spread(1, 3)], 0.5, 1.5
  };
  for k = 1:rows (cases)
    [name, V, rho, q] = cases{k, :};
    console = evalc ("X = normprox (V, rho, q);");
    fprintf (file, "case normprox %s\n", name);
    write_array (file, "V", V);
    write_array (file, "rho", rho);
    write_array (file, "q", q);
    write_array (file, "X", X);
    fprintf (file, "console %s\n", sprintf ("%02x", double (console)));
  endfor

  for sweeps = [3 5]
    for K = [1 3]
      p = 5;
      S = zeros (p, p * K);
      W = zeros (p, p * K);
      for t = 1:K
        A = rand (p, 2 * p);
        S(:, (t - 1) * p + (1:p)) = A * A' / (2 * p);
        W(:, (t - 1) * p + (1:p)) = inv (eye (p) + 0.1 * t * ones (p));
      endfor
      Mask = double (rand (p, p * K) > 0.2);
      Lambda = 0.05 + 0.1 * rand (p, p * K);
      if (K == 1)
        Lambda = 0.1;
      endif
      X = eye (p) + 0.05 * ones (p);
      D = quadsweep (S, Lambda, Mask, [], sweeps, X, W, 7);
      fprintf (file, "case quadsweep %d sweeps, K = %d\n", sweeps, K);
      write_array (file, "S", S);
      write_array (file, "Lambda", Lambda);
      write_array (file, "Mask", Mask);
      write_array (file, "X", X);
      write_array (file, "W", W);
      write_array (file, "sweeps", sweeps);
      write_array (file, "seed", 7);
      write_array (file, "D", D);
    endfor
  endfor

  % sparse_inverse_covariance: 3-D arrays are written as p x (p*K) stacks.
  p = 8;
  Z = randn (30, p);
  S = Z' * Z / 30;
  S2 = cat (3, S, 1.2 * S + 0.1 * eye (p));
  observed = true (p, 2);
  observed(7:8, 2) = false;
  weights = 0.05 + 0.1 * rand (p);
  weights = (weights + weights') / 2;
  covariance_cases = {
    "one penalty", S, 0.1, {}
    "a path, diagonal not penalised", S, [0.4 0.2 0.1], {"PenalizeDiagonal", false}
    "a weight matrix", S, weights, {"Tolerance", 1e-10}
    "two data sets, partly observed", S2, 0.15, {"Observed", observed}
  };
  for k = 1:rows (covariance_cases)
    [name, S, Lambda, options] = covariance_cases{k, :};
    [X, W] = sparse_inverse_covariance (S, Lambda, options{:});
    fprintf (file, "case covariance %s\n", name);
    write_array (file, "S", reshape (S, p, []));
    write_array (file, "Lambda", Lambda);
    write_array (file, "penalize_diagonal", option_value (options, "PenalizeDiagonal", true));
    write_array (file, "tolerance", option_value (options, "Tolerance", 1e-8));
    write_array (file, "observed", option_value (options, "Observed", true (p, size (S, 3))));
    write_array (file, "X", reshape (X, p, []));
    write_array (file, "W", reshape (W, p, []));
  endfor

  % multitask_regression: B is d x T, or d x (T*K) for a path.
  A = randn (30, 12);
  B = zeros (12, 3);
  B(1:4, :) = randn (4, 3);
  Y = A * B + 0.05 * randn (30, 3);
  multitask_cases = {
    "q = 2, coordinate descent", 2, 3, {}
    "q = 1.5, proximal gradient", 1.5, 3, {}
    "max norm", Inf, 3, {"Method", "gradient"}
    "q = 1, coordinate descent", 1, 2, {"Method", "coordinate"}
    "a path of 3 down to the penalty", 2, 2, {"PathLength", 3}
  };
  for k = 1:rows (multitask_cases)
    [name, q, lambda, options] = multitask_cases{k, :};
    B = multitask_regression (A, Y, lambda, q, options{:});
    fprintf (file, "case multitask %s\n", name);
    write_array (file, "A", A);
    write_array (file, "Y", Y);
    write_array (file, "lambda", lambda);
    write_array (file, "q", q);
    write_array (file, "method", find (strcmp ({"auto", "gradient", "coordinate"}, option_value (options, "Method", "auto"))) - 1);
    write_array (file, "path_length", option_value (options, "PathLength", 0));
    write_array (file, "B", reshape (B, 12, []));
  endfor
endfunction

function value = option_value (options, name, default)
  given = find (strcmp (options(1:2:end), name));
  value = default;
  if (! isempty (given))
    value = options{2 * given};
  endif
endfunction

function write_array (file, name, values)
  values = double (values);
  fprintf (file, "%s %d %d %s\n", name, rows (values), columns (values), strjoin (cellstr (num2hex (values(:)))', ""));
endfunction
