#!/usr/bin/env python3
"""How soon Ctrl-C stops sparse_inverse_covariance at p = 3000 (n = 1000,
lambda = 0.01), from Python: a real SIGINT is sent after each delay of a list,
and the time from the signal to KeyboardInterrupt is printed per delay.

    bench/ctrl_c_bench.py [--delays 1 5 20] [--threads 1]

The delays fall in different parts of the solve (the first direction's
sweeps, its refinement, later iterations); the target is at most 1 s for each.
Run with the package installed (scripts/python_test.sh makes a venv).
"""

import argparse
import os
import signal
import threading
import time

import numpy as np

import normprox


def problem(p=3000, n=1000, seed=0):
    data = np.random.default_rng(seed).standard_normal((n, p))
    data -= data.mean(axis=0)
    return data.T @ data / n


def latency(S, delay, threads):
    sent = []

    def press():
        sent.append(time.perf_counter())
        os.kill(os.getpid(), signal.SIGINT)

    timer = threading.Timer(delay, press)
    start = time.perf_counter()
    timer.start()
    try:
        normprox.sparse_inverse_covariance(S, 0.01, threads=threads, max_iterations=1000)
    except KeyboardInterrupt:
        return time.perf_counter() - sent[0]
    timer.cancel()
    return f"finished after {time.perf_counter() - start:.1f} s, before the signal"


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--delays", type=float, nargs="+", default=[1.0, 5.0, 20.0])
    parser.add_argument("--threads", type=int, default=1)
    arguments = parser.parse_args()
    # Started in the background by a shell, the process ignores SIGINT, and
    # Python keeps that: its own handler is put in place so that the signal counts.
    signal.signal(signal.SIGINT, signal.default_int_handler)
    S = problem()
    print("| delay before SIGINT (s) | time to KeyboardInterrupt (s) |")
    print("|---:|---:|")
    for delay in arguments.delays:
        result = latency(S, delay, arguments.threads)
        print(f"| {delay:g} | {result if isinstance(result, str) else f'{result:.3f}'} |", flush=True)


if __name__ == "__main__":
    main()
