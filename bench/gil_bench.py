#!/usr/bin/env python3
"""What a busy Python thread costs a normprox call, now that the kernels ask
for Ctrl-C without the GIL: the same call (general q, 20000 x 50) alone and
beside one thread that runs Python bytecode the whole time, fastest of five
each, and their ratio (the target is at most 1.05).

    taskset -c 2,3 bench/gil_bench.py
"""

import sys
import threading
import time

import numpy as np

import normprox


def fastest(call, repeats=5):
    best = float("inf")
    for _ in range(repeats):
        start = time.perf_counter()
        call()
        best = min(best, time.perf_counter() - start)
    return best


def main():
    V = np.random.default_rng(1).uniform(-1, 1, (20000, 50))
    call = lambda: normprox.normprox(V, 0.5, 1.5)  # noqa: E731
    alone = fastest(call)
    busy = True

    def spin():
        count = 0
        while busy:
            count += 1

    sys.setswitchinterval(0.005)
    spinner = threading.Thread(target=spin)
    spinner.start()
    try:
        beside = fastest(call)
    finally:
        busy = False
        spinner.join()
    print("| call | alone | beside a busy Python thread | ratio |")
    print("|---|---:|---:|---:|")
    print(f"| normprox(V 20000x50, 0.5, 1.5) | {alone * 1e3:.1f} ms | {beside * 1e3:.1f} ms | {beside / alone:.3f} |")


if __name__ == "__main__":
    main()
