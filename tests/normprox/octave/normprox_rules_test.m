## normprox through the real Octave module, one group of blocks per rule.
## Expected values are written with 17 significant digits, so that each one
## reads back as exactly the double the kernels produce.

## q = 1 and q = 2: the closed forms.
%!test
%! X = normprox ([3 -0.5 -2; 0 1 -1], [1; 0.5], 1);
%! assert (X, [2 0 -1; 0 0.5 -0.5]);
%!test
%! X = normprox ([3 4; 0 0], [1; 1], 2);
%! assert (X, [2.4 3.2; 0 0], 4 * eps);

## The maximum norm, from q = 1e6 on.
%!test
%! assert (normprox ([1 2 3 4], 3, Inf), [1 2 2 2]);
%! assert (normprox ([1 2 3 4], 3, 1e6), [1 2 2 2]);
%! assert (normprox ([1 -2 3], 0, Inf), [1 -2 3]);
%! assert (normprox ([1 -2 3], 6, Inf), [0 0 0]);

## Each row starts from the multiplier of the row before. Row 2's root is 2.5:
## from row 1's 3.75 the search lands on it exactly, while a row of its own
## stops one unit in the last place above it. Row 3 starts above its root 2,
## row 4 from beyond its largest magnitude, where the start is ignored.
%!test
%! V = [4.7 -0.5 -7.2 1.7; 6.1 -2.5 -6.5 0.8; 1 2 3 4; 1 1 1 1];
%! rho = [4.4; 7.6; 3; 2];
%! X = normprox (V, rho, Inf);
%! assert (X, [3.75 -0.5 -3.75 1.7; 2.5 -2.5 -2.5 0.8; 1 2 2 2; 0.5 0.5 0.5 0.5]);
%! alone = normprox (V(2,:), rho(2), Inf);
%! assert (alone, [2.5000000000000004 -2.5 -2.5000000000000004 0.8]);
%! for i = 1:rows (V)
%!   assert (X(i,:), normprox (V(i,:), rho(i), Inf), 1e-12);
%! endfor

## A row with NaN comes out all NaN, and its NaN multiplier is no start for
## the next row, which matches a row of its own.
%!test
%! X = normprox ([1 2 3 4; 1 NaN 3 4; 1 2 3 4], 3, Inf);
%! assert (X, [1 2 2 2; NaN NaN NaN NaN; 1 2 2 2]);

## Large magnitudes where rounding stalls the search still return.
%!test
%! X = normprox ([9e17 5e17 5e17 4e17 4e17 2e17], 7.000000000000001e17, Inf);
%! assert (X, [3.9999999999999994e17 * ones(1, 5), 2e17]);

## Every other q: the bisection. Rows are independent, and V keeps its signs.
%!test
%! V = [3 -4 0 1; 1 2 -2 0.5];
%! X = normprox (V, [1; 0.5], 3);
%! assert (X, [2.5334637186941249 -3.2379346640934279 0 0.93628106274492717;
%!             0.91415494995208557 1.7023157475068638 -1.7023157475068638 0.47666038212372475]);
%! assert (X(2,:), normprox (V(2,:), 0.5, 3));
%! assert (V, [3 -4 0 1; 1 2 -2 0.5]);
%!test
%! X = normprox ([3 -4 0 1], 1, 1.5);
%! assert (X, [2.2878581204915842 -3.1627001868940998 0 0.62714765192968502]);
%!test
%! assert (normprox ([3 -4 0 1], 100, 3), [0 0 0 0]);
%! assert (normprox ([3 -4 0 1], 0, 1.5), [3 -4 0 1]);

## q = 1000 on a row whose bracket would overflow: the rule's maximum norm is
## 2e-3 off the minimiser, so the row is mended by the accurate rule.
%!test
%! [X, info] = normprox ([3 -4 0.5 1], 2, 1000);
%! assert (X, normprox ([3 -4 0.5 1], 2, 1000, "Method", "accurate"));
%! assert (X, [2.49806788114262 -2.5008055479830364 0.5 1], 1e-14);
%! assert (info.mended, true);
%! assert (info.rule, {"accurate"});
%! assert (info.converged, true);

## The failure reports reach the Octave console; the call still returns.
%!test
%! out = evalc ("X = normprox ([1 -0.001], 0.1, 100);");
%! assert (! isempty (strfind (out, "The number of bisection steps exceed 1000.")));
%! assert (! isempty (strfind (out, "c1=3.388376e+03, c2=3.388376e+03")));
%! assert (! isempty (strfind (out, "normprox maintainers")));
%! assert (size (X), [1 2]);
%!test
%! out = evalc ("[X, info] = normprox ([3e8 -2], 1e8, 1.5);");
%! assert (! isempty (strfind (out, "The number of steps exceed 1000, in finding the root")));
%! assert ([info.converged info.mended], [false false]);
%! assert (X, normprox ([3e8 -2], 1e8, 1.5, "Method", "accurate"), 1e-7 * 3e8);

## A row the rule gets plainly wrong (1.39e8 for about 3e8) is mended
## silently: the failed rule's reports are dropped, the record says so.
%!test
%! out = evalc ("[X, info] = normprox ([3e8 -2], 10, 3);");
%! assert (out, "");
%! assert (X, [299999990 -2], 1e-6);
%! assert ([info.converged info.mended], [true true]);
%! assert (info.rule, {"accurate"});
