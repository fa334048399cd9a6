#!/usr/bin/python3
"""normprox from Python, in one run: each shape in both memory orders beside
numpy's copy of the same array and the numpy expression a user would write,
then on 1, 2, 4 and 8 threads, then beside the Octave module on the same shapes.

    bench/python_bench.py OCTAVE_MODULE_DIR    (with the package installed)

Prints Markdown tables on standard output. Every call makes a new result, as
the copy does (V.copy(order="K"), a new array in V's memory order). Each figure
is the fastest of five runs (per call: of five runs of 20000 calls; general q
and the thread table: of three). numpy runs on one thread: its expressions
call no BLAS, and threadpoolctl pins any BLAS to one thread all the same.
"""

import subprocess
import sys
import time

import numpy as np
from threadpoolctl import threadpool_limits

import normprox

SHAPES = [(1_000_000, 10), (3000, 3000)]
REPETITIONS = 5
THREAD_COUNTS = (1, 2, 4, 8)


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
    if q == np.inf:
        return 0.5 * np.sum(np.abs(V), axis=1)
    dual = q / (q - 1)
    return 0.5 * np.sum(np.abs(V) ** dual, axis=1) ** (1 / dual)


def numpy_soft_threshold(V, rho):
    return np.sign(V) * np.maximum(np.abs(V) - rho[:, None], 0.0)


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


EXPRESSIONS = (
    (1, numpy_soft_threshold, "sign(V) * max(abs(V) - rho, 0)"),
    (2, numpy_euclidean, "V * max(1 - rho / norm(V, axis=1), 0)"),
    (np.inf, numpy_max_norm, "V - sort-based l1-ball projection per row"),
)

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


def orders(V):
    return {"F": np.asfortranarray(V), "C": np.ascontiguousarray(V)}


def against_copy_and_numpy(matrices):
    print("normprox beside numpy's copy of the same array and the numpy expression (one thread):\n")
    print("| shape | order | q | copy | normprox | normprox / copy | numpy | numpy / normprox | max abs diff |"
          " numpy formulation |")
    print("|---|---|---|---:|---:|---:|---:|---:|---:|---|")
    for (M, N), by_order in matrices.items():
        for order, V in by_order.items():
            copy = fastest(lambda: V.copy(order="K"))
            for q, expression, formulation in EXPRESSIONS:
                rho = thresholds(V, q)
                ours = fastest(lambda: normprox.normprox(V, rho, q))
                theirs = fastest(lambda: expression(V, rho))
                difference = np.max(np.abs(normprox.normprox(V, rho, q) - expression(V, rho)))
                print(f"| {M}x{N} | {order} | {q:g} | {text(copy)} | {text(ours)} | {ours / copy:.2f} | "
                      f"{text(theirs)} | {theirs / ours:.1f} | {difference:.1e} | {formulation} |", flush=True)


def on_threads(matrices):
    print("\nnormprox on threads (q = 3 on a tenth of the rows; its copy is of that tenth), fastest of three:\n")
    print("| shape | order | q | copy | " + " | ".join(f"{n} thread{'s' if n > 1 else ''}" for n in THREAD_COUNTS) +
          " | 8 / 1 | 1 / slowest of 2-8 |")
    print("|---|---|---|---:|" + "---:|" * (len(THREAD_COUNTS) + 2))
    for (M, N), by_order in matrices.items():
        for order, full in by_order.items():
            for q in (1, 2, np.inf, 3):
                V = (np.asfortranarray if order == "F" else np.ascontiguousarray)(full[: M // 10]) if q == 3 else full
                rho = thresholds(V, q)
                copy = fastest(lambda: V.copy(order="K"), repetitions=3)
                seconds = [fastest(lambda: normprox.normprox(V, rho, q, threads=n), repetitions=3)
                           for n in THREAD_COUNTS]
                print(f"| {V.shape[0]}x{N} | {order} | {q:g} | {text(copy)} | " +
                      " | ".join(text(s) for s in seconds) +
                      f" | {seconds[0] / seconds[-1]:.1f} | {seconds[0] / max(seconds[1:]):.2f} |", flush=True)


def beside_octave(matrices, octave):
    print("\nnormprox from Python beside the Octave module (the same kernels; Octave's V is column-major, as F):\n")
    print("| shape | q | Python, F-ordered V | Python, C-ordered V | Octave | F / Octave |")
    print("|---|---|---:|---:|---:|---:|")
    for (M, N), by_order in matrices.items():
        for q in (1, 2):
            rho = thresholds(by_order["F"], q)
            seconds = {order: fastest(lambda: normprox.normprox(values, rho, q)) for order, values in by_order.items()}
            print(f"| {M}x{N} | {q} | {text(seconds['F'])} | {text(seconds['C'])} | {text(octave[M, N, q])} | "
                  f"{seconds['F'] / octave[M, N, q]:.2f} |")
    small = orders(np.random.default_rng(2).uniform(-1.0, 1.0, (10, 10)))
    per_call = {order: fastest(lambda: normprox.normprox(values, 0.5, 2), calls=20000)
                for order, values in small.items()}
    print(f"| 10x10, per call | 2 | {text(per_call['F'])} | {text(per_call['C'])} | {text(octave[10, 10, 2])} | "
          f"{per_call['F'] / octave[10, 10, 2]:.2f} |")


def main():
    octave = octave_times(sys.argv[1])
    rng = np.random.default_rng(1)
    matrices = {(M, N): orders(rng.uniform(-1.0, 1.0, (M, N))) for M, N in SHAPES}
    with threadpool_limits(limits=1):
        against_copy_and_numpy(matrices)
        on_threads(matrices)
        beside_octave(matrices, octave)


if __name__ == "__main__":
    main()
