#!/usr/bin/python3
"""Choosing the penalty: this library's cross-validated estimators against
scikit-learn's on the same folds, grids and refinements, and StARS on 4
threads against 1, in one run.

    flock /work/bench.lock taskset -c 2-5 VENV/bin/python bench/selection_bench.py [--sizes 200,500]

VENV is a virtual environment with the package installed (see
scripts/python_test.sh). Every solve runs on one thread: BLAS is held to one
thread by threadpoolctl (and checked), both estimators have n_jobs=1, and the
process is pinned with taskset; the StARS rows use 1 and then 4 of the pinned
cores. Data: n = 2p samples of a chain graph (the covariance benchmark's) for
the covariance, a design of n = 200 rows, d = 400 features and T = 5 tasks with
10 shared features for the regression.

Each estimator runs at the loosest tolerance of its ladder (loose first)
that reaches the common result: the alpha_ of a tight reference run
(SparseInverseCovarianceCV at tol = 1e-10, MultiTaskRegressionCV at 1e-10)
and mean held-out scores within ACCURACY of the reference's (the covariance's
log-likelihoods: 1e-2 absolute; the regression's mean squared errors: 1e-3 of
the smallest). The table gives each one's tolerance and time there, and the
ratio. The covariance runs GraphicalLassoCV(alphas=4, n_refinements=4, cv=5)
and SparseInverseCovarianceCV with the same alphas, refinements and folds
(KFold(5) in order, as cv=5), the regression MultiTaskLassoCV(n_alphas=100,
cv=5) and MultiTaskRegressionCV with the same grid and folds; GraphicalLassoCV
keeps its own max_iter (its folds stop after 10 outer iterations).
"""
import argparse
import contextlib
import io
import time
import warnings

import numpy as np
from threadpoolctl import threadpool_info, threadpool_limits

import normprox
from sklearn.covariance import GraphicalLassoCV
from sklearn.linear_model import MultiTaskLassoCV


def chain_data(p, n, rng):
    T = 1.25 * np.eye(p)
    i = np.arange(p - 1)
    T[i, i + 1] = T[i + 1, i] = -0.5
    return rng.standard_normal((n, p)) @ np.linalg.cholesky(np.linalg.inv(T)).T


def timed(fit):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        start = time.perf_counter()
        model = fit()
        return time.perf_counter() - start, model


OURS = [1e-2, 1e-3, 1e-4, 1e-6, 1e-8]
SKLEARN = [1e-2, 1e-3, 1e-4, 1e-6]


def loosest(ladder, fit, reaches):
    """(tolerance, seconds) of the first fit on the ladder whose model reaches the result."""
    for tol in ladder:
        seconds, model = timed(lambda: fit(tol))
        if reaches(model):
            return tol, seconds
    return None, seconds


def covariance_rows(sizes, rng):
    rows = []
    for p in sizes:
        X = chain_data(p, 2 * p, rng)
        _, reference = timed(lambda: normprox.SparseInverseCovarianceCV(alphas=4, n_refinements=4, cv=5,
                                                                        tol=1e-10).fit(X))
        scores = reference.cv_results_["mean_test_score"]

        def reaches(model):
            mean = model.cv_results_["mean_test_score"]
            return (np.isclose(model.alpha_, reference.alpha_, rtol=1e-12) and mean.size >= scores.size and
                    np.max(np.abs(mean[:scores.size] - scores)) <= 1e-2)

        ours = loosest(OURS, lambda tol: normprox.SparseInverseCovarianceCV(alphas=4, n_refinements=4, cv=5,
                                                                            tol=tol).fit(X),
                       reaches)
        peer = loosest(SKLEARN, lambda tol: GraphicalLassoCV(alphas=4, n_refinements=4, cv=5, tol=tol,
                                                             enet_tol=tol).fit(X),
                       reaches)
        rows.append((f"covariance p = {p}, n = {2 * p}", ours, peer))
    return rows


def multitask_row(rng):
    n, d, T = 200, 400, 5
    A = rng.standard_normal((n, d))
    W = np.zeros((d, T))
    W[:10] = rng.standard_normal((10, T))
    Y = A @ W + 0.5 * rng.standard_normal((n, T))
    _, reference = timed(lambda: normprox.MultiTaskRegressionCV(n_alphas=100, cv=5, tol=1e-10).fit(A, Y))
    errors = reference.mse_path_.mean(axis=1)

    def reaches(model):
        return (np.isclose(model.alpha_, reference.alpha_, rtol=1e-12) and
                np.max(np.abs(model.mse_path_.mean(axis=1) - errors)) <= 1e-3 * errors.min())

    ours = loosest(OURS, lambda tol: normprox.MultiTaskRegressionCV(n_alphas=100, cv=5, tol=tol).fit(A, Y), reaches)
    peer = loosest(SKLEARN, lambda tol: MultiTaskLassoCV(n_alphas=100, cv=5, tol=tol).fit(A, Y), reaches)
    return (f"multi-task n = {n}, d = {d}, T = {T}", ours, peer)


def stars_rows(rng):
    """StARS on 1 and 4 threads: the times, the sums of the paths' own times
    (from the progress lines: what the paths cost on 4 threads beside one
    another, against alone) and whether the instabilities are the same."""
    p = 200
    X = chain_data(p, 2 * p, rng)
    times, paths, results = {}, {}, {}
    for threads in (1, 4):
        lines = io.StringIO()
        with contextlib.redirect_stdout(lines):
            times[threads], results[threads] = timed(
                lambda: normprox.stability_selection(X, n_subsamples=20, n_alphas=10, n_jobs=threads, verbose=True))
        paths[threads] = sum(float(line.split()[-2]) for line in lines.getvalue().splitlines() if " done in " in line)
    same = np.array_equal(results[1].instability, results[4].instability)
    return p, times, paths, same


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--sizes", default="200,500")
    args = parser.parse_args()
    rng = np.random.default_rng(20)
    with threadpool_limits(limits=1):
        blas = [(info["internal_api"], info["num_threads"]) for info in threadpool_info()]
        assert all(threads == 1 for _, threads in blas), blas
        print(f"BLAS threads: {blas}")
        rows = covariance_rows([int(p) for p in args.sizes.split(",")], rng) + [multitask_row(rng)]
        print()
        print("| problem | normprox tol | normprox (s) | scikit-learn tol | scikit-learn (s) | ratio |")
        print("|---|---:|---:|---:|---:|---:|")
        for name, (our_tol, ours), (peer_tol, peer) in rows:
            print(f"| {name} | {our_tol if our_tol else 'none reached'} | {ours:.2f} | "
                  f"{peer_tol if peer_tol else 'none reached'} | {peer:.2f} | {ours / peer:.2f} |")
        p, times, paths, same = stars_rows(rng)
        print()
        print("| StARS, 20 subsamples, 10 penalties | 1 thread (s) | 4 threads (s) | speed-up | "
              "paths' time, 1 thread (s) | paths' time, 4 threads (s) | 4 threads' ideal (s) | same instabilities |")
        print("|---|---:|---:|---:|---:|---:|---:|---|")
        print(f"| p = {p}, n = {2 * p} | {times[1]:.2f} | {times[4]:.2f} | {times[1] / times[4]:.2f} | "
              f"{paths[1]:.2f} | {paths[4]:.2f} | {paths[4] / 4:.2f} | {'yes' if same else 'no'} |")


if __name__ == "__main__":
    main()
