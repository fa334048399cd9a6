function octave_bench(module_dir)
% OCTAVE_BENCH  normprox through the real Octave module beside what an Octave
% user would otherwise write, on the shapes and thresholds of the C++ suite.
%
%   octave_bench(module_dir)   % module_dir holds normprox.mex
%
% The Octave equivalents, all vectorised over the whole matrix:
%   q = 1     sign(V).*max(abs(V)-rho,0)
%   q = 2     V.*max(1 - rho./sqrt(sum(V.^2,2)), 0)
%   q = 1e6   V minus the sort-based l1-ball projection of every row (sort
%             each row's magnitudes, cumulative sums, the multiplier from the
%             last sorted magnitude above its running average)
%   q = 3, 1.5  bisection on every row's multiplier t at once, 40 halvings of
%             the bracket that normprox starts from, each solving
%             x + t*x^(q-1) = |v| elementwise by 4 warm-started Newton steps
% General q runs on a tenth of the rows, as in the C++ suite. Each time is the
% fastest of a few runs; max|diff| compares the two results. The copy is
% Octave's own of V (a new matrix, as the module's result is). Octave's
% matrices are column-major: the row-major order of the other hosts has no
% counterpart here. A second table gives the module on 1, 2, 4 and 8 threads.
  addpath(module_dir);
  shapes = [1e6 10; 3000 3000; 10 1e6];
  rand('seed', 2024);
  fprintf('\n| shape | q | copy | module | module / copy | Octave | Octave / module | max abs diff | Octave formulation |\n');
  fprintf('|---|---|---:|---:|---:|---:|---:|---:|---|\n');
  for s = 1:size(shapes, 1)
    for q = [1 2 1e6 3 1.5]
      [V, rho] = problem(shapes(s, :), q);
      copy_time = fastest(@() copy_of(V));
      [module_time, X] = fastest(@() normprox(V, rho, q));
      [octave_time, Y] = fastest(@() equivalent(V, rho, q));
      % General q is bound by its powers, not by memory: no ratio to the copy.
      ratio = '-';
      if q == 1 || q == 2 || q >= 1e6
        ratio = sprintf('%.2f', module_time / copy_time);
      end
      fprintf('| %dx%d | %s | %s | %s | %s | %s | %.1f | %.1e | %s |\n', rows(V), columns(V), qname(q), ...
              seconds(copy_time), seconds(module_time), ratio, seconds(octave_time), ...
              octave_time / module_time, max(abs(X(:) - Y(:))), formulation(q));
      clear X Y V
    end
  end
  threads = [1 2 4 8];
  fprintf('\n| shape | q | 1 thread | 2 | 4 | 8 | 8 / 1 | 1 / slowest of 2-8 |\n');
  fprintf('|---|---|---:|---:|---:|---:|---:|---:|\n');
  for s = 1:2
    for q = [1 2 1e6 3]
      [V, rho] = problem(shapes(s, :), q);
      t = zeros(size(threads));
      for n = 1:numel(threads)
        t(n) = fastest(@() normprox(V, rho, q, 'Threads', threads(n)));
      end
      fprintf('| %dx%d | %s | %s | %s | %s | %s | %.1f | %.2f |\n', rows(V), columns(V), qname(q), ...
              seconds(t(1)), seconds(t(2)), seconds(t(3)), seconds(t(4)), t(1) / t(4), t(1) / max(t(2:end)));
      clear V
    end
  end
end

% V uniform in [-1, 1] of the shape, a tenth of its rows for general q, and
% its thresholds.
function [V, rho] = problem(shape, q)
  M = shape(1);
  if q ~= 1 && q ~= 2 && q < 1e6
    M = M / 10;
  end
  V = 2 * rand(M, shape(2)) - 1;
  rho = thresholds(V, q);
end

% A new matrix holding V: writing one element makes Octave copy the shared data.
function W = copy_of(V)
  W = V;
  W(1) = -W(1);
end

function name = qname(q)
  if q == 1e6
    name = '1e6';
  else
    name = sprintf('%g', q);
  end
end

function text = seconds(t)
  if t >= 1
    text = sprintf('%.2f s', t);
  else
    text = sprintf('%.1f ms', 1e3 * t);
  end
end

% One threshold per row: the row's median magnitude for q = 1; for the max
% norm the radius that puts the multiplier there; half the dual norm otherwise.
function rho = thresholds(V, q)
  A = abs(V);
  if q == 1
    rho = median(A, 2);
  elseif q >= 1e6
    rho = sum(max(A - median(A, 2), 0), 2);
  else
    r = 1 / (1 - 1 / q);
    rho = 0.5 * sum(A .^ r, 2) .^ (1 / r);
  end
end

% The fastest of three runs, or of one when a run takes over a second.
function [best, result] = fastest(run)
  best = inf;
  for k = 1:3
    tic;
    result = run();
    best = min(best, toc);
    if best > 1
      break;
    end
  end
end

function name = formulation(q)
  if q == 1
    name = 'sign(V).*max(abs(V)-rho,0)';
  elseif q == 2
    name = 'V.*max(1-rho./sqrt(sum(V.^2,2)),0)';
  elseif q >= 1e6
    name = 'V - sort-based l1-ball projection per row';
  else
    name = 'bisection on t over all rows, Newton per element';
  end
end

function X = equivalent(V, rho, q)
  if q == 1
    X = sign(V) .* max(abs(V) - rho, 0);
  elseif q == 2
    X = V .* max(1 - rho ./ sqrt(sum(V .^ 2, 2)), 0);
  elseif q >= 1e6
    X = V - project_l1_ball(V, rho);
  else
    X = shrink_lq(V, rho, q);
  end
end

% Euclidean projection of every row of V onto the l1 ball of its radius.
function P = project_l1_ball(V, z)
  [M, N] = size(V);
  A = abs(V);
  U = sort(A, 2, 'descend');
  C = cumsum(U, 2);
  k = max(sum(U > (C - z) ./ (1:N), 2), 1);
  theta = max((C(sub2ind([M N], (1:M)', k)) - z) ./ k, 0);
  P = sign(V) .* max(A - theta, 0);
end

% x_j + t*x_j^(q-1) = |v_j| with t = rho*||x||_q^(1-q), by bisection on t for
% all rows at once, from the bracket of the extreme magnitudes.
function X = shrink_lq(V, rho, q)
  A = abs(V);
  r = 1 / (1 - 1 / q);
  dual = sum(A .^ r, 2) .^ (1 / r);
  a = (dual - rho) ./ dual;
  b = 1 - a;
  B = @(u) (b .* u) ./ (a .* u) .^ (q - 1);
  ends = [B(min(A, [], 2)), B(max(A, [], 2))];
  lo = min(ends, [], 2);
  hi = max(ends, [], 2);
  X = A;
  for step = 1:40
    t = (lo + hi) / 2;
    X = element_roots(X, A, t, q);
    f = rho .* sum(X .^ q, 2) .^ ((1 - q) / q) - t;
    up = f > 0;
    lo(up) = t(up);
    hi(~up) = t(~up);
  end
  X(rho >= dual, :) = 0;
  X = sign(V) .* X;
end

% x + t*x^(q-1) = a elementwise by Newton from X, kept inside the bracket
% [L, H] of each root (bisecting when a step leaves it).
function X = element_roots(X, A, t, q)
  L = zeros(size(A));
  H = A;
  for newton = 1:4
    P = X .^ (q - 1);
    G = X + t .* P - A;
    below = G < 0;
    L = merge(below, X, L);
    H = merge(below, H, X);
    X = X - G ./ (1 + (q - 1) * t .* P ./ X);
    X = merge(X >= L & X <= H, X, (L + H) / 2);
  end
end
