#!/usr/bin/python3
"""The Python binding's cost, in one run: normprox.normprox beside the Octave
module on the same shapes (q = 1, 2), the time per call on a 10x10 matrix, and
q = 2 and the max norm beside the numpy expressions Python users would write.

    bench/python_bench.py OCTAVE_MODULE_DIR    (with the package installed)

Prints Markdown tables on standard output. Each figure is the fastest of
five runs (per call: of five runs of 20000 calls).
"""

import subprocess
import sys
import time

import numpy as np

import normprox

SHAPES = [(1_000_000, 10), (3000, 3000)]
REPETITIONS = 5


def fastest(call, repetitions=REPETITIONS, calls=1):
    best = float("inf")
    for _ in range(repetitions):
        start = time.perf_counter()
        for _ in range(calls):
            call()
        best = min(best, (time.perf_counter() - start) / calls)
    return best


def thresholds(V, q):
    """About half of each row left: the cut at the median magnitude (q = 1), or
    half of the row's dual norm."""
    if q == 1:
        return np.median(np.abs(V), axis=1)
    if q == 2:
        return 0.5 * np.sqrt(np.sum(V * V, axis=1))
    return 0.5 * np.sum(np.abs(V), axis=1)


def numpy_euclidean(V, rho):
    with np.errstate(divide="ignore", invalid="ignore"):
        return V * np.maximum(1.0 - rho[:, None] / np.sqrt(np.sum(V * V, axis=1))[:, None], 0.0)


def numpy_max_norm(V, rho):
    """V minus its projection onto the l1 balls of radii rho, row by row, by sorting (all rows at once)."""
    magnitudes = np.abs(V)
    descending = -np.sort(-magnitudes, axis=1)
    excess = np.cumsum(descending, axis=1) - rho[:, None]
    counts = np.arange(1, V.shape[1] + 1)
    kept = np.sum(descending * counts > excess, axis=1)
    theta = excess[np.arange(V.shape[0]), kept - 1] / kept
    projection = np.sign(V) * np.maximum(magnitudes - theta[:, None], 0.0)
    inside = np.sum(magnitudes, axis=1) <= rho
    projection[inside] = V[inside]
    return V - projection


OCTAVE_SCRIPT = """
addpath('{modules}');
shapes = [1000000 10; 3000 3000];
for s = 1:2
  M = shapes(s, 1); N = shapes(s, 2);
  rand('twister', 1); V = 2 * rand(M, N) - 1;
  rhos = {{median(abs(V), 2), 0.5 * sqrt(sum(V .* V, 2))}};
  for k = 1:2
    q = k; rho = rhos{{k}}; best = Inf;
    for r = 1:{repetitions}
      t = tic; X = normprox(V, rho, q); best = min(best, toc(t)); clear X;
    endfor
    printf('%d %d %d %.9g\\n', M, N, q, best);
  endfor
endfor
V = 2 * rand(10, 10) - 1; best = Inf;
for r = 1:{repetitions}
  t = tic; for c = 1:20000 X = normprox(V, 0.5, 2); endfor; best = min(best, toc(t) / 20000);
endfor
printf('10 10 2 %.9g\\n', best);
"""


def octave_times(modules):
    script = OCTAVE_SCRIPT.format(modules=modules, repetitions=REPETITIONS)
    result = subprocess.run(["octave-cli", "--norc", "--no-history", "--eval", script], capture_output=True, text=True,
                            check=True)
    times = {}
    for line in result.stdout.splitlines():
        M, N, q, seconds = line.split()
        times[int(M), int(N), int(q)] = float(seconds)
    return times


def text(seconds):
    for unit, scale in (("s", 1.0), ("ms", 1e-3), ("µs", 1e-6)):
        if seconds >= scale:
            return f"{seconds / scale:.2f} {unit}"
    return f"{seconds / 1e-9:.0f} ns"


def main():
    octave = octave_times(sys.argv[1])
    rng = np.random.default_rng(1)
    print("normprox from Python beside the Octave module (the same kernels; Octave's V is column-major, as F):\n")
    print("| shape | q | Python, F-ordered V | Python, C-ordered V | Octave | F / Octave |")
    print("|---|---|---:|---:|---:|---:|")
    matrices = {}
    for M, N in SHAPES:
        V = rng.uniform(-1.0, 1.0, (M, N))
        matrices[M, N] = {"C": V, "F": np.asfortranarray(V)}
        for q in (1, 2):
            rho = thresholds(V, q)
            seconds = {order: fastest(lambda: normprox.normprox(values, rho, q))
                       for order, values in matrices[M, N].items()}
            print(f"| {M}x{N} | {q} | {text(seconds['F'])} | {text(seconds['C'])} | {text(octave[M, N, q])} | "
                  f"{seconds['F'] / octave[M, N, q]:.2f} |")
    small = np.asfortranarray(rng.uniform(-1.0, 1.0, (10, 10)))
    per_call = {order: fastest(lambda: normprox.normprox(values, 0.5, 2), calls=20000)
                for order, values in (("F", small), ("C", np.ascontiguousarray(small)))}
    print(f"| 10x10, per call | 2 | {text(per_call['F'])} | {text(per_call['C'])} | {text(octave[10, 10, 2])} | "
          f"{per_call['F'] / octave[10, 10, 2]:.2f} |")

    print("\nnormprox beside numpy (one threshold per row; each side on the same V):\n")
    print("| shape | order | q | normprox | numpy | numpy / normprox | max abs diff | numpy formulation |")
    print("|---|---|---|---:|---:|---:|---:|---|")
    for (M, N), orders in matrices.items():
        for order, V in orders.items():
            for q, expression, formulation in ((2, numpy_euclidean, "V * max(1 - rho / norm(V, axis=1), 0)"),
                                               (np.inf, numpy_max_norm, "V - sort-based l1-ball projection per row")):
                rho = thresholds(V, q)
                ours = fastest(lambda: normprox.normprox(V, rho, q))
                theirs = fastest(lambda: expression(V, rho))
                difference = np.max(np.abs(normprox.normprox(V, rho, q) - expression(V, rho)))
                print(f"| {M}x{N} | {order} | {q:g} | {text(ours)} | {text(theirs)} | {theirs / ours:.1f} | "
                      f"{difference:.1e} | {formulation} |")


if __name__ == "__main__":
    main()
