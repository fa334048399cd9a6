#!/usr/bin/python3
"""Sparse inverse covariance: this library's solver against scikit-learn's
GraphicalLasso (coordinate descent) and R's glasso, on the same data, BLAS and
thread count, in one run.

    bench/covariance_bench.py [--build DIR] [--sizes 200,500,1000,2000] [--blas openblas|reference|both]

Data: chain and random graphs, n = 2p samples, lambda = sqrt(log p / n) off
the diagonal, and the penalty that leaves about 5 edges per node (the
(5p/2)-th largest |S_ij| off the diagonal, so that the screening graph has an
average degree of 5). Each solver runs at the loosest of its settings whose
objective comes within 1e-9 (relative) of the best objective any of them
reached; the table gives its time there, the ratio to the fastest peer, the
objective gap and the iterations. Needs python3-sklearn and r-cran-glasso.

The BLAS: `openblas` runs with the system's libblas.so.3 and liblapack.so.3
(OpenBLAS where its alternative is chosen); `reference` puts Debian's
reference BLAS and LAPACK first on LD_LIBRARY_PATH for every solver, Python
(numpy, scikit-learn) included; `both` runs the two at once, each graph in a
process of its own, and prints one table per BLAS, each with the library
that the Python process had actually loaded.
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


REFERENCE_DIRS = '/usr/lib/x86_64-linux-gnu/blas:/usr/lib/x86_64-linux-gnu/lapack'


def loaded_blas():
    """The BLAS library this process has mapped (numpy loads it)."""
    with open('/proc/self/maps') as maps:
        names = sorted({line.split()[-1] for line in maps if 'blas' in line.lower() and '/lib' in line and '.cpython' not in line})
    return ', '.join(os.path.basename(os.path.dirname(n)) + '/' + os.path.basename(n) for n in names)


def five_edges_penalty(S):
    p = S.shape[0]
    upper = np.sort(np.abs(S[np.triu_indices(p, 1)]))[::-1]
    return float(upper[min(len(upper) - 1, 5 * p // 2)])


def measure(args, kind, sizes, solve):
    with tempfile.TemporaryDirectory() as work:
        for p in sizes:
            rng = np.random.default_rng(p)
            n = 2 * p
            Z = rng.standard_normal((n, p)) @ np.linalg.cholesky(np.linalg.inv(precision(kind, p, rng))).T
            Z -= Z.mean(0)
            S = Z.T @ Z / n
            S = (S + S.T) / 2
            path = os.path.join(work, 'S.bin')
            S.tofile(path)
            for penalty, lam in (('sqrt(log p / n)', math.sqrt(math.log(p) / n)), ('5 edges per node', five_edges_penalty(S))):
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
                    print('| %s | %d | %s (%.3g) | %s | %g | %.2f s | %.2f | %.1e%s | %d |' % (
                        kind, p, penalty, lam, name, setting, seconds, seconds / fastest, gap,
                        '' if gap <= WITHIN else ' (not within)', iterations))
                sys.stdout.flush()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--build', default='build-bench')
    parser.add_argument('--sizes', default='200,500,1000,2000')
    parser.add_argument('--blas', default='openblas', choices=['openblas', 'reference', 'both'])
    parser.add_argument('--graph', choices=['chain', 'random'], help=argparse.SUPPRESS)
    args = parser.parse_args()
    solve = os.path.abspath(os.path.join(args.build, 'bench', 'covariance_solve'))
    sizes = [int(s) for s in args.sizes.split(',')]
    if args.graph is not None:
        measure(args, args.graph, sizes, solve)
        print('BLAS loaded: %s' % loaded_blas())
        return
    blases = ['openblas', 'reference'] if args.blas == 'both' else [args.blas]
    children = []
    for blas in blases:
        env = dict(os.environ)
        if blas == 'reference':
            env['LD_LIBRARY_PATH'] = REFERENCE_DIRS + (':' + env['LD_LIBRARY_PATH'] if env.get('LD_LIBRARY_PATH') else '')
        for kind in ('chain', 'random'):
            command = [sys.executable, os.path.abspath(__file__), '--build', args.build, '--sizes', args.sizes,
                       '--graph', kind]
            children.append((blas, subprocess.Popen(command, env=env, stdout=subprocess.PIPE, text=True)))
    tables = {}
    for blas, child in children:
        out, _ = child.communicate()
        if child.returncode != 0:
            sys.exit('the %s run failed' % blas)
        tables.setdefault(blas, []).append(out)
    for blas in blases:
        rows = []
        loaded = set()
        for out in tables[blas]:
            for line in out.splitlines():
                if line.startswith('BLAS loaded: '):
                    loaded.add(line[len('BLAS loaded: '):])
                elif line:
                    rows.append(line)
        print('%s BLAS (loaded: %s), OPENBLAS_NUM_THREADS=%s, OMP_NUM_THREADS=%s' % (
            'OpenBLAS' if blas == 'openblas' else 'reference', '; '.join(sorted(loaded)),
            os.environ.get('OPENBLAS_NUM_THREADS', 'unset'), os.environ.get('OMP_NUM_THREADS', 'unset')))
        print()
        print('| graph | p | penalty | solver | setting | time | / fastest peer | objective gap | iterations |')
        print('|---|---:|---|---|---|---:|---:|---:|---:|')
        for row in rows:
            print(row)
        print()


if __name__ == '__main__':
    main()
