#!/usr/bin/python3
"""Sparse inverse covariance: this library's solver against scikit-learn's
GraphicalLasso (coordinate descent) and R's glasso, on the same data, BLAS and
thread count, in one run.

    bench/covariance_bench.py [--build DIR] [--sizes 200,500,1000] [--with-2000]

Data: chain and random graphs, n = 2p samples, lambda = sqrt(log p / n) off
the diagonal. Each solver runs at the loosest of its settings whose objective
comes within 1e-9 (relative) of the best objective any of them reached; the
table gives its time there, the ratio to the fastest peer, the objective gap
and the iterations. Needs python3-sklearn and r-cran-glasso.
"""
import argparse, math, os, subprocess, sys, tempfile, time, warnings

import numpy as np

WITHIN = 1e-9
OURS = [1e-2, 1e-3, 1e-4, 1e-6, 1e-8]       # Tolerance (relative optimality)
SKLEARN = [1e-4, 1e-6, 1e-8]               # tol = enet_tol
GLASSO = [1e-4, 1e-6, 1e-8]                # thr

R_SCRIPT = r'''
suppressMessages(library(glasso))
a <- commandArgs(TRUE); p <- as.integer(a[2]); lam <- as.numeric(a[3]); thr <- as.numeric(a[4])
S <- matrix(readBin(a[1], 'double', p * p), p, p)
t <- system.time(g <- glasso(S, lam, penalize.diagonal = FALSE, thr = thr, maxit = 10000))[['elapsed']]
writeBin(as.vector((g$wi + t(g$wi)) / 2), a[5])
cat(t, g$niter, '\n')
'''


def precision(kind, p, rng):
    if kind == 'chain':
        T = 1.25 * np.eye(p)
        i = np.arange(p - 1)
        T[i, i + 1] = T[i + 1, i] = -0.5
        return T
    A = np.zeros((p, p))  # about one edge per node, weights +-0.3
    pairs = rng.integers(0, p, size=(3 * p, 2))
    pairs = pairs[pairs[:, 0] != pairs[:, 1]][:p]
    A[pairs[:, 0], pairs[:, 1]] = rng.choice([-0.3, 0.3], size=len(pairs))
    A = np.triu(A, 1)
    A = A + A.T
    return A + (0.2 - np.linalg.eigvalsh(A).min()) * np.eye(p)


def objective(S, X, lam):
    sign, logdet = np.linalg.slogdet(X)
    if sign <= 0:
        return math.inf
    return -logdet + np.sum(S * X) + lam * (np.abs(X).sum() - np.abs(np.diag(X)).sum())


def ours(solve, path, p, lam, tol):
    out = subprocess.run([solve, path, str(p), repr(lam), repr(tol)], check=True, capture_output=True, text=True)
    seconds, value, iterations = out.stdout.split()[:3]
    return float(seconds), float(value), int(iterations)


def sklearn(S, lam, tol):
    from sklearn.covariance import graphical_lasso
    with warnings.catch_warnings():
        warnings.simplefilter('ignore')
        start = time.perf_counter()
        _, X, iterations = graphical_lasso(S, lam, mode='cd', tol=tol, enet_tol=tol, max_iter=1000,
                                           return_n_iter=True)
        seconds = time.perf_counter() - start
    return seconds, objective(S, X, lam), iterations


def glasso(path, S, p, lam, thr, work):
    script = os.path.join(work, 'glasso.R')
    with open(script, 'w') as f:
        f.write(R_SCRIPT)
    result = os.path.join(work, 'glasso.bin')
    out = subprocess.run(['Rscript', script, path, str(p), repr(lam), repr(thr), result], check=True,
                         capture_output=True, text=True)
    seconds, iterations = out.stdout.split()
    X = np.fromfile(result).reshape(p, p)
    return float(seconds), objective(S, X, lam), int(iterations)


def loosest(run, settings, best):
    """Runs from the loosest setting until one comes within WITHIN of best."""
    runs = []
    for setting in settings:
        seconds, value, iterations = run(setting)
        runs.append((setting, seconds, value, iterations))
        if value - best <= WITHIN * abs(best):
            break
    return runs


def blas_name():
    real = os.path.realpath('/usr/lib/x86_64-linux-gnu/libblas.so.3')
    return 'OpenBLAS' if 'openblas' in real.lower() else ('reference BLAS (%s)' % real)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--build', default='build-bench')
    parser.add_argument('--sizes', default='200,500,1000')
    parser.add_argument('--with-2000', action='store_true')
    args = parser.parse_args()
    solve = os.path.join(args.build, 'bench', 'covariance_solve')
    sizes = [int(s) for s in args.sizes.split(',')] + ([2000] if args.with_2000 else [])
    threads = os.environ.get('OPENBLAS_NUM_THREADS', 'unset')
    print('BLAS: %s, OPENBLAS_NUM_THREADS=%s, OMP_NUM_THREADS=%s' % (blas_name(), threads,
                                                                     os.environ.get('OMP_NUM_THREADS', 'unset')))
    print()
    print('| graph | p | solver | setting | time | / fastest peer | objective gap | iterations |')
    print('|---|---:|---|---|---:|---:|---:|---:|')
    with tempfile.TemporaryDirectory() as work:
        for kind in ['chain', 'random']:
            for p in sizes:
                rng = np.random.default_rng(p)
                n = 2 * p
                Z = rng.standard_normal((n, p)) @ np.linalg.cholesky(np.linalg.inv(precision(kind, p, rng))).T
                Z -= Z.mean(0)
                S = Z.T @ Z / n
                S = (S + S.T) / 2
                path = os.path.join(work, 'S.bin')
                S.tofile(path)
                lam = math.sqrt(math.log(p) / n)
                best = ours(solve, path, p, lam, 1e-10)[1]
                results = {
                    'normprox': loosest(lambda t: ours(solve, path, p, lam, t), OURS, best),
                    'scikit-learn': loosest(lambda t: sklearn(S, lam, t), SKLEARN, best),
                    'glasso': loosest(lambda t: glasso(path, S, p, lam, t, work), GLASSO, best),
                }
                best = min([best] + [r[2] for runs in results.values() for r in runs])
                chosen = {}
                for name, runs in results.items():
                    within = [r for r in runs if r[2] - best <= WITHIN * abs(best)]
                    chosen[name] = within[0] if within else runs[-1]
                fastest = min(chosen[name][1] for name in ('scikit-learn', 'glasso'))
                for name in ('normprox', 'scikit-learn', 'glasso'):
                    setting, seconds, value, iterations = chosen[name]
                    gap = (value - best) / abs(best)
                    print('| %s | %d | %s | %g | %.2f s | %.2f | %.1e%s | %d |' % (
                        kind, p, name, setting, seconds, seconds / fastest, gap,
                        '' if gap <= WITHIN else ' (not within)', iterations))
                sys.stdout.flush()


if __name__ == '__main__':
    main()
