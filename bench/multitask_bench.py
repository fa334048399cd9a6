#!/usr/bin/python3
"""multitask_regression against scikit-learn's MultiTaskLasso, on the same data,
BLAS and thread count.

    bench/multitask_bench.py [--tool build/bench/multitask_bench] [--threads 1]

Data: A n x d Gaussian (n = 500, d = 2000 and 10000), T = 20 tasks, 5% of the
rows of the true weights active, Y = A W + noise; lambda = lambda_max / 10.
Each solver runs over a ladder of tolerances; the table takes, for each, the
loosest tolerance whose objective 1/2 ||A B - Y||^2 + lambda sum_i ||B_i||_2
comes within 1e-9 (relative) of the best objective any run reached
(MultiTaskLasso minimises the same objective divided by n, with alpha =
lambda / n). The ladder runs once; the chosen settings are then timed again,
three times each, and the fastest counts. For q = inf and 1.5, which no peer
offers, the solver's time per iteration (accelerated proximal gradient, at
most 300 iterations) stands beside the time of one dense A*B product (numpy,
same BLAS). Prints Markdown tables.
"""
import argparse
import os
import subprocess
import sys
import tempfile

parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
parser.add_argument("--tool", default="build/bench/multitask_bench", help="the solver's timing tool")
parser.add_argument("--threads", type=int, default=1, help="BLAS threads for both solvers")
parser.add_argument("--sizes", default="2000,10000", help="values of d")
args = parser.parse_args()
# Before numpy loads OpenBLAS, so that both sides run the same thread count.
for variable in ("OPENBLAS_NUM_THREADS", "OMP_NUM_THREADS", "MKL_NUM_THREADS"):
    os.environ[variable] = str(args.threads)

import time  # noqa: E402
import warnings  # noqa: E402

# The peer and numpy come from Debian's packages; as root, install them.
PEER_PACKAGES = ["python3-numpy", "python3-sklearn", "python3-threadpoolctl"]
try:
    import sklearn  # noqa: F401
except ImportError:
    if os.geteuid() != 0:
        sys.exit("needs scikit-learn: apt-get install -y " + " ".join(PEER_PACKAGES))
    # Waits for a dpkg lock that another apt-get holds rather than fail at once.
    subprocess.run(["apt-get", "-o", "DPkg::Lock::Timeout=600", "install", "-y", "--no-install-recommends"]
                   + PEER_PACKAGES, check=True)

import numpy as np  # noqa: E402
from sklearn.exceptions import ConvergenceWarning  # noqa: E402
from sklearn.linear_model import MultiTaskLasso  # noqa: E402

warnings.simplefilter("ignore", ConvergenceWarning)
N, T = 500, 20
CLOSE = 1e-9


def make_data(d, folder):
    rng = np.random.default_rng(d)
    A = rng.standard_normal((N, d))
    W = np.zeros((d, T))
    active = rng.choice(d, d // 20, replace=False)
    W[active] = rng.standard_normal((active.size, T))
    Y = A @ W + rng.standard_normal((N, T))
    # Column-major doubles, as the tool reads them.
    np.asfortranarray(A).T.tofile(os.path.join(folder, "A.bin"))
    np.asfortranarray(Y).T.tofile(os.path.join(folder, "Y.bin"))
    return A, Y


def objective(A, Y, B, lam, q):
    rows = np.abs(B)
    if np.isinf(q):
        norms = rows.max(axis=1)
    else:
        norms = (rows ** q).sum(axis=1) ** (1 / q)
    return 0.5 * ((A @ B - Y) ** 2).sum() + lam * norms.sum()


def ours(folder, d, lam, q, method, tolerance, repetitions, cap=100000):
    line = subprocess.run([args.tool, folder, str(N), str(d), str(T), repr(lam), repr(q), method, repr(tolerance),
                           str(repetitions), str(cap)], check=True, capture_output=True, text=True).stdout.split()
    B = np.fromfile(os.path.join(folder, "B.bin")).reshape(T, d).T
    return {"setting": "tol %g" % tolerance, "tolerance": tolerance, "time": float(line[0]),
            "iterations": int(line[3]), "reason": " ".join(line[6:]), "B": B}


def peer(A, Y, lam, tolerance, repetitions):
    best = None
    for _ in range(repetitions):
        model = MultiTaskLasso(alpha=lam / N, fit_intercept=False, tol=tolerance, max_iter=100000)
        start = time.perf_counter()
        model.fit(A, Y)
        elapsed = time.perf_counter() - start
        best = elapsed if best is None else min(best, elapsed)
    return {"setting": "tol %g" % tolerance, "tolerance": tolerance, "time": best, "iterations": int(model.n_iter_),
            "B": model.coef_.T.copy()}


def loosest(runs, best):
    """The first run (they go from loose to tight) within CLOSE of best."""
    for run in runs:
        if (run["objective"] - best) / abs(best) <= CLOSE:
            return run
    return runs[-1]


def seconds(value):
    return "%.1f ms" % (value * 1e3) if value < 1 else "%.2f s" % value


blas = "unknown"
try:
    from threadpoolctl import threadpool_info
    blas = ", ".join("%s %s (%s)" % (i["internal_api"], i.get("version"), i["filepath"]) for i in threadpool_info()
                     if i["user_api"] == "blas")
except ImportError:
    pass

q2_rows = []
per_iteration_rows = []
for d in [int(value) for value in args.sizes.split(",")]:
    with tempfile.TemporaryDirectory() as folder:
        A, Y = make_data(d, folder)
        lam = 0.1 * np.sqrt(((A.T @ Y) ** 2).sum(axis=1)).max()
        mine = [ours(folder, d, lam, 2.0, "auto", tolerance, 1) for tolerance in (1e-3, 1e-4, 1e-5, 1e-6, 1e-7, 1e-8, 1e-10)]
        theirs = [peer(A, Y, lam, tolerance, 1) for tolerance in (1e-3, 1e-4, 1e-5, 1e-6, 1e-7, 1e-8)]
        for run in mine + theirs:
            run["objective"] = objective(A, Y, run["B"], lam, 2.0)
        best = min(run["objective"] for run in mine + theirs)
        # The chosen settings again, alternately, the fastest of three each.
        chosen_mine, chosen_theirs = loosest(mine, best), loosest(theirs, best)
        for _ in range(3):
            chosen_mine["time"] = min(chosen_mine["time"],
                                      ours(folder, d, lam, 2.0, "auto", chosen_mine["tolerance"], 1)["time"])
            chosen_theirs["time"] = min(chosen_theirs["time"], peer(A, Y, lam, chosen_theirs["tolerance"], 1)["time"])
        for name, run in (("multitask_regression", chosen_mine), ("sklearn MultiTaskLasso", chosen_theirs)):
            q2_rows.append("| %dx%dx%d | %s | %s | %s | %.2f | %.1e | %d | %d |" % (
                N, d, T, name, run["setting"], seconds(run["time"]), run["time"] / chosen_theirs["time"],
                (run["objective"] - best) / abs(best), run["iterations"], int(np.any(run["B"] != 0, axis=1).sum())))

        # Time per iteration beside one dense A*B product of the same shapes.
        B = np.asfortranarray(np.random.default_rng(1).standard_normal((d, T)))
        timings = []
        for _ in range(5):
            start = time.perf_counter()
            A @ B
            timings.append(time.perf_counter() - start)
        product = min(timings)
        for q, tolerance in ((np.inf, 1e-8), (1.5, 1e-6)):
            dual = 1.0 if np.isinf(q) else q / (q - 1)
            correlations = np.abs(A.T @ Y)
            if np.isinf(q):
                dual_norms = correlations.sum(axis=1)
            else:
                dual_norms = (correlations ** dual).sum(axis=1) ** (1 / dual)
            lam_q = 0.1 * dual_norms.max()
            run = ours(folder, d, lam_q, 1e300 if np.isinf(q) else q, "gradient", tolerance, 1, 300)
            per_iteration = run["time"] / max(run["iterations"], 1)
            per_iteration_rows.append("| %dx%dx%d | %s | tol %g | %d (%s) | %s | %s | %s | %.1f |" % (
                N, d, T, "inf" if np.isinf(q) else "%g" % q, tolerance, run["iterations"], run["reason"],
                seconds(run["time"]), seconds(per_iteration), seconds(product), per_iteration / product))

print("BLAS: %s; %d thread(s) for both; %s" % (blas, args.threads, sys.version.split()[0]))
print()
print("q = 2 against scikit-learn's MultiTaskLasso, each at its loosest setting within %g of the best objective:" % CLOSE)
print()
print("| n x d x T | solver | setting | time | ratio to MultiTaskLasso | objective gap | iterations | non-zero rows |")
print("|---|---|---|---:|---:|---:|---:|---:|")
print("\n".join(q2_rows))
print()
print("q = inf and 1.5 (accelerated proximal gradient, at most 300 iterations), time per iteration against one dense A*B:")
print()
print("| n x d x T | q | setting | iterations | time | per iteration | one A*B | ratio |")
print("|---|---|---|---:|---:|---:|---:|---:|")
print("\n".join(per_iteration_rows))
