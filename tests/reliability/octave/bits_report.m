## bits_report ()
## Prints the results of the fixed set of calls of bits_report.cpp, made
## through the normprox, quadsweep and multitask_regression modules on the path, in its format: a
## label, then the hexadecimal bit pattern of every double in column-major
## order. scripts/test.sh compares the two programs' outputs across builds.
function bits_report ()
  ## normprox: a 4 x 5 V with one threshold per row, through every rule.
  V = reshape (sequence (20, 7, 23, 11, 4), 4, 5);
  rho = [0.25; 0.5; 0.75; 1];
  rules = {"normprox q=1", 1; "normprox q=2", 2; "normprox q=1.5", 1.5;
           "normprox q=3", 3; "normprox q=1e6", 1e6; "normprox q=Inf", Inf};
  for k = 1:rows (rules)
    print_bits (rules{k, 1}, normprox (V, rho, rules{k, 2}));
  endfor
  ## A row whose bracket would overflow for q = 1000, mended by the accurate rule.
  print_bits ("normprox q=1000", normprox ([3 -4 0.5 1], 2, 1000));

  ## quadsweep: p = 4, K = 2, every entry covered by block 0, seed 7, 3 sweeps.
  p = 4;
  S = reshape (sequence (32, 5, 17, 8, 8), p, 2 * p);
  Lambda = reshape (sequence (32, 3, 7, 0, 16), p, 2 * p);
  Mask = reshape (sequence (32, 2, 5, 0, 1), p, 2 * p);
  Mask(:, 1:p) = 1;
  X = reshape (sequence (16, 3, 11, 5, 8), p, p);
  W = reshape (sequence (32, 1, 3, 1, 4), p, 2 * p);
  W(:, 1:p) = W(:, 1:p) .* ! eye (p) + 4 * eye (p);
  W(:, p+1:end) = W(:, p+1:end) .* ! eye (p) + 4 * eye (p);
  print_bits ("quadsweep seed=7", quadsweep (S, Lambda, Mask, [], 3, X, W, 7));

  ## multitask: an 8 x 6 design and two tasks, lambda = 1; coordinate descent
  ## for q = 2, the gradient method for q = 1.5.
  A = reshape (sequence (48, 5, 13, 6, 4), 8, 6);
  Y = reshape (sequence (16, 3, 7, 3, 2), 8, 2);
  print_bits ("multitask q=2", multitask_regression (A, Y, 1, 2, "Tolerance", 1e-10));
  print_bits ("multitask q=1.5", multitask_regression (A, Y, 1, 1.5, "Tolerance", 1e-6));
endfunction

## (multiplier * j mod modulus - offset) / scale for j = 0 ... n-1, as in
## bits_report.cpp.
function values = sequence (n, multiplier, modulus, offset, scale)
  values = (mod (multiplier * (0:n-1)', modulus) - offset) / scale;
endfunction

function print_bits (label, values)
  printf ("%s:%s\n", label, sprintf (" %s", cellstr (num2hex (values(:))){:}));
endfunction
