## normprox's opt-ins through the real Octave host: the record as a second
## output (rows that converge, rows built to exhaust the iteration caps), the
## one-output call's bits and console text unchanged beside it, 'Threads'
## against one thread (bits and console text), and 'Method', 'accurate' checked
## by optimality conditions and scaling computed here.

%!function V = wave (M, N, filled)
%!  ## A fixed matrix of mixed signs and magnitudes; columns after `filled` are 0.
%!  V = 3 * sin ((1:M)' * (1:N) * 0.37 + (1:M)');
%!  V(:, filled+1:end) = 0;
%!endfunction

%!function rho = halfNorm (V)
%!  rho = 0.5 * sqrt (sum (V .^ 2, 2));
%!endfunction

%!function x = bits (hexMantissa, exponent)
%!  ## The double 0x1.<hexMantissa>p<exponent>, exactly.
%!  x = hex2dec (["1" hexMantissa]) * 2 ^ (exponent - 4 * numel (hexMantissa));
%!endfunction

%!function [console, X, info] = evalc_call (varargin)
%!  console = evalc ("[X, info] = normprox (varargin{:});");
%!endfunction

%!function r = kkt (x, v, rho, q)
%!  ## The optimality residual of 1/2||x - v||^2 + rho||x||_q, scaled by ||v||:
%!  ## x - v + rho*grad||x||_q for x ~= 0, and the dual norm test for x = 0.
%!  if (all (x == 0))
%!    m = max (abs (v));
%!    r = max (0, m * norm (v / m, q / (q - 1)) - rho) / norm (v);
%!  else
%!    m = max (abs (x));
%!    y = abs (x) / m;
%!    g = sign (x) .* y .^ (q - 1) / norm (y, q) ^ (q - 1);
%!    r = norm (x - v + rho * g) / norm (v);
%!  endif
%!endfunction

%!test
%! ## Rows that all converge: the record beside the one-output call's bits.
%! V = wave (12, 6, 6);
%! rho = halfNorm (V);
%! for q = [1 2 1.5 3 1e6]
%!   X = normprox (V, rho, q);
%!   [X2, info] = normprox (V, rho, q);
%!   assert (isequal (num2hex (X2(:)), num2hex (X(:))));
%!   assert (fieldnames (info), {"rule"; "multiplier"; "outerSteps"; "innerSteps"; "converged"; "mended"; "unconverged"});
%!   assert (iscellstr (info.rule) && isequal (size (info.rule), [12 1]));
%!   assert (islogical (info.converged) && all (info.converged));
%!   assert (islogical (info.mended) && ! any (info.mended));
%!   assert (info.unconverged, 0);
%!   assert (size (info.multiplier), [12 1]);
%!   switch (q)
%!     case 1
%!       assert (all (strcmp (info.rule, "soft")) && all (isnan (info.multiplier)));
%!     case 2
%!       assert (all (strcmp (info.rule, "euclidean")) && all (isnan (info.multiplier)));
%!     case 1e6
%!       assert (all (strcmp (info.rule, "maxnorm")) && all (info.innerSteps == 0));
%!       ## The multiplier is the l1-ball projection's: x = v - soft(v, t).
%!       assert (X, V - sign (V) .* max (abs (V) - info.multiplier, 0), 1e-12);
%!     otherwise
%!       assert (all (strcmp (info.rule, "general")));
%!       assert (all (info.outerSteps > 0) && all (info.innerSteps >= info.outerSteps));
%!       ## The bisection's multiplier t = rho*||x||_q^(1-q), to its tolerance.
%!       t = rho .* sum (abs (X) .^ q, 2) .^ ((1 - q) / q);
%!       assert (info.multiplier, t, 1e-6);
%!   endswitch
%! endfor

%!test
%! ## Rows built to exhaust the caps: the bisection's at q = 100 and a root
%! ## solve's at q = 3. One output keeps its bits and its console text; the
%! ## record says which rows did not converge.
%! capped = [1 -0.001];
%! text100 = evalc ("X = normprox ([capped; 0.5 0.25; capped], [0.1; 0.1; 0.1], 100);");
%! report = ["\n The number of bisection steps exceed 1000." ...
%!           "\n c1=3.388376e+03, c2=3.388376e+03, x_diff=7.691587e-10, f=1.894382e-05" ...
%!           "\n Please report this, with the inputs that caused it, to the normprox maintainers (project issue tracker)."];
%! assert (text100, [report report]);
%! assert (X([1 3], :), repmat ([bits("ccccccd19a3c8", -1), -bits("0624dd2f1a9fc", -10)], 2, 1));
%! text2 = evalc ("[X2, info] = normprox ([capped; 0.5 0.25; capped], [0.1; 0.1; 0.1], 100);");
%! assert (text2, text100);
%! assert (isequal (num2hex (X2(:)), num2hex (X(:))));
%! assert (info.converged, [false; true; false]);
%! assert (info.unconverged, 2);
%! assert (info.outerSteps([1 3]), [1000; 1000]);
%! assert (info.rule, {"general"; "general"; "general"});
%!
%! text3 = evalc ("[X3, info3] = normprox ([3e8 -2; 1 2], [1e8; 1], 1.5);");
%! assert (! isempty (strfind (text3, "The number of steps exceed 1000, in finding the root")));
%! assert (evalc ("X4 = normprox ([3e8 -2; 1 2], [1e8; 1], 1.5);"), text3);
%! assert (isequal (num2hex (X3(:)), num2hex (X4(:))));
%! assert (info3.converged, [false; true]);
%! assert (info3.unconverged, 1);

%!test
%! ## Threads: every rule but the maximum norm gives the serial bits and
%! ## console text for 1, 2, 3 and 8 threads, on fewer rows than threads, one
%! ## row, several blocks (ceil(65536/2048) = 32 rows each), and rows at the caps.
%! shapes = {wave(2, 5, 5), wave(1, 7, 7), wave(70, 2048, 24)};
%! capRows = wave (70, 2048, 24);
%! capRows([31 32 65], :) = 0;
%! capRows([31 32 65], 1:2) = repmat ([3e8 -2], 3, 1);
%! rhoCap = halfNorm (capRows);
%! rhoCap([31 32 65]) = 1e8;
%! for q = [1 2 1.5 3]
%!   for s = 1:numel (shapes)
%!     V = shapes{s};
%!     rho = halfNorm (V);
%!     if (q == 1.5 && s == 3)
%!       V = capRows;
%!       rho = rhoCap;
%!     endif
%!     [console, X, info] = evalc_call (V, rho, q);
%!     for n = [1 2 3 8]
%!       [consoleN, XN, infoN] = evalc_call (V, rho, q, "Threads", n);
%!       assert (isequal (num2hex (XN(:)), num2hex (X(:))), sprintf ("q = %g, shape %d, %d threads", q, s, n));
%!       assert (consoleN, console);
%!       assert (isequaln (infoN, info));
%!     endfor
%!   endfor
%! endfor
%! ## The rows at the caps printed in row order.
%! [console, X, info] = evalc_call (capRows, rhoCap, 1.5, "Threads", 8);
%! assert (numel (strfind (console, "The number of steps exceed 1000")), 3);
%! assert (find (! info.converged)', [31 32 65]);

%!test
%! ## The maximum norm on threads restarts its multiplier at every block of
%! ## ceil(65536/N) rows: the same bits for every n >= 2, those of one-thread
%! ## calls on each block, and within the rule's tolerance of one thread.
%! V = wave (70, 2048, 24);
%! rho = halfNorm (V);
%! blockwise = zeros (size (V));
%! for first = 1:32:70
%!   rows = first:min (first + 31, 70);
%!   blockwise(rows, :) = normprox (V(rows, :), rho(rows), Inf);
%! endfor
%! for n = [2 3 8 0]
%!   X = normprox (V, rho, Inf, "Threads", n);
%!   assert (isequal (num2hex (X(:)), num2hex (blockwise(:))));
%! endfor
%! assert (normprox (V, rho, Inf), blockwise, 1e-8);

%!test
%! ## 'Method', 'accurate': optimal to about 1e-16 where the default rule's
%! ## absolute tolerances leave 1e-6 or worse, and scale-free.
%! V = wave (8, 10, 10);
%! rho = halfNorm (V);
%! for q = [1.0001 1.5 3 100 1e5]
%!   [X, info] = normprox (V, rho, q, "Method", "accurate");
%!   assert (all (strcmp (info.rule, "accurate")) && all (info.converged));
%!   ## The residual's own rounding grows with q: y.^(q-1) magnifies y's q-fold.
%!   tolerance = 1e-14 * max (10, q);
%!   for c = [1e-12 1e-6 1 1e6 1e12]
%!     Xc = normprox (c * V, c * rho, q, "method", "Accurate");
%!     for i = 1:rows (V)
%!       assert (kkt (Xc(i,:), c * V(i,:), c * rho(i), q) <= tolerance, sprintf ("q = %g, scale %g, row %d", q, c, i));
%!       assert (norm (Xc(i,:) / c - X(i,:)) <= 1e-14 * norm (X(i,:)));
%!     endfor
%!   endfor
%!   ## A power of two scales the result exactly.
%!   assert (isequal (normprox (2^-40 * V, 2^-40 * rho, q, "Method", "accurate"), 2^-40 * X));
%! endfor
%! ## Near the default rule at scale 1; q = 1, 2 and the maximum norm keep their rules.
%! assert (normprox (V, rho, 1.5, "Method", "accurate"), normprox (V, rho, 1.5), 1e-6);
%! for q = [1 2 Inf]
%!   assert (isequal (normprox (V, rho, q, "Method", "accurate"), normprox (V, rho, q)));
%! endfor
%! ## A row it cannot shrink says so on the console and in the record.
%! [X, info] = normprox ([1 NaN; 1 2], 1, 1.5, "Method", "accurate");
%! console = evalc ("normprox ([1 NaN; 1 2], 1, 1.5, 'Method', 'accurate');");
%! assert (strncmp (console, "\n The accurate general-q rule did not converge on a row", 55));
%! assert (info.converged, [false; true]);
%! assert (info.unconverged, 1);
