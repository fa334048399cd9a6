#!/usr/bin/python3
"""Sparse inverse covariance: this library's solver against scikit-learn's
graphical_lasso (coordinate descent), R's glasso and R's huge, on the same
data, BLAS and thread count, in one run (one process tree, one solve at a time).

    bench/covariance_bench.py [--build DIR] [--sizes 200,500,1000] [--path-sizes 200,500]
                              [--fewer-samples 400:200:0.1,150:64:0.001] [--threads 8] [--threaded-sizes 1000]
                              [--limit 600] [--threaded-only] [--peers scikit-learn,glasso,huge]
                              [--tolerances 1e-2,1e-3,1e-4,1e-6,1e-8] [--reference 1e-10]

Problems: chain and random graphs with n = 2p samples, off the diagonal
lambda = sqrt(log p / n) and lambda / 2 (--sizes); paths of 10 penalties from
the largest off-diagonal |S_ij| down to lambda / 2, each solve started from the
one before (--path-sizes: solvePath; scikit-learn with cov_init; glassopath);
fewer samples than variables from a two-factor model (--fewer-samples, a list
of p:n:lambda; the default p = 400, n = 200, lambda = 0.1 and p = 150, n = 64,
lambda = 1e-3; the issue's largest is 3000:1000:0.01). R's huge penalises the diagonal and takes
no tolerance: it is timed against this solver on that same diagonal-penalised
problem (lambda / 2 problems of --sizes).

Every solver runs its ladder of settings from the loosest (1e-2, 1e-3, 1e-4,
1e-6, 1e-8: this solver's Tolerance, scikit-learn's tol = enet_tol, glasso's
thr) and is timed at the first whose objective comes within 1e-9 (relative) of
the best any solver reached (for a path: at every penalty); a solve that takes
longer than --limit seconds is stopped and counts as not finished. First table:
one BLAS thread for everyone (threadpoolctl sets and checks it in this
process; the children get OPENBLAS_NUM_THREADS=1 and OMP_NUM_THREADS=1); the
floor is one Cholesky factorisation and inversion (LAPACK dpotrf + dpotri) of
a p x p matrix on that BLAS. Second table (--threads T, problems of
--threaded-sizes): T threads for everyone (this solver's Threads and its BLAS,
scikit-learn's BLAS through threadpoolctl, the R processes' BLAS by the same
variables; glasso and huge themselves are serial), with this solver's time on
one thread beside it; --threaded-only prints that table alone (so that it can
run on as many cores as threads while the others run pinned to one). --peers
names the peers to run; with none, this solver alone is timed against its own
solve at --reference (1e-10 by default), climbing its ladder --tolerances: for
the sizes where the peers' ladders take hours. Needs python3-sklearn, python3-scipy, python3-threadpoolctl,
r-cran-glasso and r-cran-huge.
"""
import argparse, math, os, subprocess, sys, tempfile, time, warnings

import numpy as np
from threadpoolctl import threadpool_info, threadpool_limits

WITHIN = 1e-9
LADDER = [1e-2, 1e-3, 1e-4, 1e-6, 1e-8]

R_GLASSO = r'''
suppressMessages(library(glasso))
a <- commandArgs(TRUE); p <- as.integer(a[2]); lam <- as.numeric(strsplit(a[3], ',')[[1]]); thr <- as.numeric(a[4])
S <- matrix(readBin(a[1], 'double', p * p), p, p)
if (length(lam) == 1) {
  t <- system.time(g <- glasso(S, lam, penalize.diagonal = FALSE, thr = thr, maxit = 10000))[['elapsed']]
  out <- as.vector(g$wi); iterations <- g$niter
} else {
  t <- system.time(g <- glassopath(S, lam, thr = thr, maxit = 10000, penalize.diagonal = FALSE, trace = 0))[['elapsed']]
  out <- as.vector(g$wi); iterations <- NA
}
writeBin(out, a[5])
cat(t, iterations, '\n')
'''

R_HUGE = r'''
suppressMessages(library(huge))
a <- commandArgs(TRUE); p <- as.integer(a[2]); lam <- as.numeric(a[3])
S <- matrix(readBin(a[1], 'double', p * p), p, p)
t <- system.time(g <- huge.glasso(S, lambda = lam, verbose = FALSE))[['elapsed']]
writeBin(as.vector(as.matrix(g$icov[[1]])), a[4])
cat(t, NA, '\n')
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


def covariance(Z):
    Z = Z - Z.mean(0)
    S = Z.T @ Z / Z.shape[0]
    return (S + S.T) / 2


def graph_data(kind, p):
    rng = np.random.default_rng(p)
    n = 2 * p
    return covariance(rng.standard_normal((n, p)) @ np.linalg.cholesky(np.linalg.inv(precision(kind, p, rng))).T)


def factor_data(p, n):
    rng = np.random.default_rng(p + n)
    return covariance(rng.standard_normal((n, 2)) @ rng.standard_normal((2, p)) + rng.standard_normal((n, p)))


def objective(S, X, lam, diagonal):
    # At the estimate's symmetric part: glasso's wi is not symmetric, and on
    # nearly singular problems (p = 150, n = 64, lambda = 1e-3) it scored
    # 0.16 below the optimum as it came while its symmetric part is not
    # positive definite.
    X = 0.5 * (X + X.T)
    if not np.all(np.isfinite(X)):
        return math.inf
    try:
        logdet = 2.0 * np.log(np.diag(np.linalg.cholesky(X))).sum()
    except np.linalg.LinAlgError:  # not positive definite
        return math.inf
    penalty = np.abs(X).sum() - (0.0 if diagonal else np.abs(np.diag(X)).sum())
    return -logdet + np.sum(S * X) + lam * penalty


class Runner:
    def __init__(self, build, work, limit, tolerances, reference):
        self.solve = os.path.abspath(os.path.join(build, 'bench', 'covariance_solve'))
        self.work = work
        self.limit = limit
        self.tolerances = tolerances  # this solver's ladder
        self.reference = reference    # the tolerance of its reference solve
        self.scripts = {}
        for name, text in (('glasso', R_GLASSO), ('huge', R_HUGE)):
            self.scripts[name] = os.path.join(work, name + '.R')
            with open(self.scripts[name], 'w') as f:
                f.write(text)

    def child(self, command, threads):
        env = dict(os.environ, OPENBLAS_NUM_THREADS=str(threads), OMP_NUM_THREADS=str(threads))
        try:
            out = subprocess.run(command, check=True, capture_output=True, text=True, env=env, timeout=self.limit)
        except subprocess.TimeoutExpired:
            return None
        return out.stdout.split()

    # Each returns (seconds, [objective per penalty]) or None when it did not finish.
    def ours(self, problem, tol, threads=1):
        out = self.child([self.solve, problem['file'], str(problem['p']), ','.join(map(repr, problem['lams'])),
                          repr(tol), str(threads), '1' if problem['diagonal'] else '0'], threads)
        return None if out is None else (float(out[0]), [float(v) for v in out[1].split(',')])

    def sklearn(self, problem, tol, threads=1):
        from sklearn.covariance import graphical_lasso
        S = problem['S']
        values = []
        with warnings.catch_warnings(), threadpool_limits(limits=threads, user_api='blas'):
            warnings.simplefilter('ignore')
            start = time.perf_counter()
            cov = None
            for lam in problem['lams']:
                try:
                    cov, X = graphical_lasso(S, lam, cov_init=cov, mode='cd', tol=tol, enet_tol=tol, max_iter=1000)
                except FloatingPointError:
                    return float('nan'), [math.inf] * len(problem['lams'])
                values.append(X)
                if time.perf_counter() - start > self.limit:
                    return None
            seconds = time.perf_counter() - start
        return seconds, [objective(S, X, lam, False) for X, lam in zip(values, problem['lams'])]

    def r(self, name, problem, setting, threads=1):
        p = problem['p']
        result = os.path.join(self.work, name + '.bin')
        lams = ','.join(map(repr, problem['lams']))
        command = ['Rscript', self.scripts[name], problem['file'], str(p), lams]
        command += [repr(setting), result] if name == 'glasso' else [result]
        out = self.child(command, threads)
        if out is None:
            return None
        X = np.fromfile(result).reshape(-1, p, p)
        X = [(x + x.T) / 2 for x in X]  # column-major p x p (x L): symmetric, so the layout does not matter
        if name == 'glasso' and len(X) > 1:
            X = X[::-1]  # glassopath solves and returns its penalties in increasing order
        return float(out[0]), [objective(problem['S'], x, lam, problem['diagonal']) for x, lam in zip(X, problem['lams'])]


def within(values, best):
    return all(v - b <= WITHIN * abs(b) for v, b in zip(values, best))


def ladder(run, best, settings=LADDER):
    """Runs from the loosest setting until one comes within WITHIN of best."""
    runs = []
    for setting in settings:
        result = run(setting)
        if result is None:
            runs.append((setting, None, None))
            break
        runs.append((setting,) + result)
        if within(result[1], best):
            break
    return runs


def choose(runs, best):
    done = [r for r in runs if r[1] is not None]
    for r in done:
        if within(r[2], best):
            return r, True
    return (done[-1], False) if done else (runs[-1], False)


def gap(values, best):
    return max((v - b) / abs(b) for v, b in zip(values, best))


def compare(runner, problem, peers, threads=1):
    """Times this solver and the peers on one problem; returns its row cells."""
    reference = runner.ours(problem, runner.reference, threads)
    best = reference[1] if reference is not None else [math.inf] * len(problem['lams'])
    results = {'normprox': ladder(lambda t: runner.ours(problem, t, threads), best, runner.tolerances)}
    for name in peers:
        if name == 'scikit-learn':
            results[name] = ladder(lambda t: runner.sklearn(problem, t, threads), best)
        elif name == 'huge':
            results[name] = [(None,) + (runner.r('huge', problem, None, threads) or (None, None))]
        else:
            results[name] = ladder(lambda t: runner.r(name, problem, t, threads), best)
    for runs in results.values():
        for r in runs:
            if r[1] is not None:
                best = [min(a, b) for a, b in zip(best, r[2])]
    cells = {}
    for name, runs in results.items():
        r, ok = choose(runs, best)
        if r[1] is None:
            cells[name] = ('did not finish in %d s' % runner.limit, math.inf)
            continue
        if math.isnan(r[1]):
            cells[name] = ('failed (FloatingPointError)', math.inf)
            continue
        setting = '' if r[0] is None else ' (%g)' % r[0]
        note = '' if ok else ', %.1e off' % gap(r[2], best)
        cells[name] = ('%.2f s%s%s' % (r[1], setting, note), r[1] if ok else math.inf)
    return cells


def floor_seconds(p):
    from scipy.linalg import lapack
    rng = np.random.default_rng(0)
    A = rng.standard_normal((p, 2 * p))
    A = A @ A.T / (2 * p)
    best = math.inf
    with threadpool_limits(limits=1, user_api='blas'):
        for _ in range(3):
            start = time.perf_counter()
            c, info = lapack.dpotrf(A, lower=0)
            inverse, info = lapack.dpotri(c, lower=0)
            best = min(best, time.perf_counter() - start)
    return best


def blas_threads():
    return sorted({(m['internal_api'], m['num_threads']) for m in threadpool_info() if m['user_api'] == 'blas'})


def problems(args, work):
    out = []

    def add(name, S, n, lams, diagonal=False, huge=False):
        p = S.shape[0]
        path = os.path.join(work, 'S%d.bin' % len(out))
        S.tofile(path)
        out.append(dict(name=name, S=S, p=p, n=n, lams=lams, diagonal=diagonal, file=path, huge=huge))

    for p in [int(s) for s in args.sizes.split(',') if s]:
        for kind in ('chain', 'random'):
            S = graph_data(kind, p)
            lam = math.sqrt(math.log(p) / (2 * p))
            add('%s, λ = √(log p / n)' % kind, S, 2 * p, [lam])
            add('%s, λ / 2' % kind, S, 2 * p, [lam / 2], huge=True)
    for p in [int(s) for s in args.path_sizes.split(',') if s]:
        for kind in ('chain', 'random'):
            S = graph_data(kind, p)
            lam = math.sqrt(math.log(p) / (2 * p))
            top = np.abs(S - np.diag(np.diag(S))).max()
            add('%s, path of 10 down to λ / 2' % kind, S, 2 * p, list(np.geomspace(top, lam / 2, 10)))
    for problem in [s for s in args.fewer_samples.split(',') if s]:
        p, n, lam = problem.split(':')
        p, n, lam = int(p), int(n), float(lam)
        add('two factors, n < p, λ = %g' % lam, factor_data(p, n), n, [lam])
    return out


def peer_cell(cells, name):
    return cells[name][0] if name in cells else 'not run'


def fastest_of(cells):
    return min([cells[name][1] for name in ('scikit-learn', 'glasso') if name in cells], default=math.nan)


def ratio_cell(ours, fastest):
    if math.isnan(fastest):
        return ''
    return '%.2f' % (ours / fastest) if math.isfinite(fastest) else 'no peer finished'


def single_thread_tables(runner, todo, threads, ladder_peers, with_huge):
    floors = {}
    print('One BLAS thread for every solver (checked: %s); load average at the start %.1f' % (
        ', '.join('%s %d' % t for t in threads), os.getloadavg()[0]))
    print()
    print('| problem | p | n | normprox | scikit-learn | glasso | normprox / fastest peer | floor | normprox / floor |')
    print('|---|---:|---:|---|---|---|---:|---:|---:|')
    for problem in todo:
        p = problem['p']
        if p not in floors:
            floors[p] = floor_seconds(p)
        cells = compare(runner, problem, ladder_peers)
        ours = cells['normprox'][1]
        print('| %s | %d | %d | %s | %s | %s | %s | %.3f s | %s |' % (
            problem['name'], p, problem['n'], cells['normprox'][0], peer_cell(cells, 'scikit-learn'),
            peer_cell(cells, 'glasso'), ratio_cell(ours, fastest_of(cells)), floors[p],
            '%.0f' % (ours / floors[p]) if math.isfinite(ours) else ''))
        sys.stdout.flush()
    if not with_huge:
        return
    print()
    print('R huge against this solver on the same problems with the diagonal penalised as well:')
    print()
    print('| problem | p | normprox | huge | normprox / huge |')
    print('|---|---:|---|---|---:|')
    for problem in todo:
        if not problem['huge']:
            continue
        cells = compare(runner, dict(problem, diagonal=True), ['huge'])
        print('| %s | %d | %s | %s | %.2f |' % (problem['name'], problem['p'], cells['normprox'][0],
                                               cells['huge'][0], cells['normprox'][1] / cells['huge'][1]))
        sys.stdout.flush()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--build', default='build')
    parser.add_argument('--sizes', default='200,500,1000')
    parser.add_argument('--path-sizes', default='200,500')
    parser.add_argument('--fewer-samples', default='400:200:0.1,150:64:0.001')
    parser.add_argument('--threads', type=int, default=8)
    parser.add_argument('--threaded-sizes', default='1000')
    parser.add_argument('--limit', type=float, default=600)
    parser.add_argument('--threaded-only', action='store_true')
    parser.add_argument('--peers', default='scikit-learn,glasso,huge')
    parser.add_argument('--tolerances', default=','.join('%g' % t for t in LADDER))
    parser.add_argument('--reference', type=float, default=1e-10)
    args = parser.parse_args()
    os.environ['OPENBLAS_NUM_THREADS'] = os.environ['OMP_NUM_THREADS'] = '1'
    with tempfile.TemporaryDirectory() as work, threadpool_limits(limits=1, user_api='blas'):
        threads = blas_threads()
        if any(count != 1 for _, count in threads):
            sys.exit('the BLAS did not take one thread: %s' % threads)
        runner = Runner(args.build, work, args.limit, [float(t) for t in args.tolerances.split(',')], args.reference)
        todo = problems(args, work)
        peers = [name for name in args.peers.split(',') if name]
        ladder_peers = [name for name in ('scikit-learn', 'glasso') if name in peers]
        if not args.threaded_only:
            single_thread_tables(runner, todo, threads, ladder_peers, 'huge' in peers)
        sizes = {int(s) for s in args.threaded_sizes.split(',') if s}
        if args.threads > 1 and sizes:
            print()
            print('%d threads for every solver:' % args.threads)
            print()
            print('| problem | p | normprox, 1 thread | normprox | scikit-learn | glasso | normprox / fastest peer | '
                  'speed-up of normprox |')
            print('|---|---:|---|---|---|---|---:|---:|')
            for problem in todo:
                if problem['p'] not in sizes or len(problem['lams']) > 1:
                    continue
                single = compare(runner, problem, [])['normprox']
                cells = compare(runner, problem, ladder_peers, args.threads)
                print('| %s | %d | %s | %s | %s | %s | %s | %.2f |' % (
                    problem['name'], problem['p'], single[0], cells['normprox'][0], peer_cell(cells, 'scikit-learn'),
                    peer_cell(cells, 'glasso'), ratio_cell(cells['normprox'][1], fastest_of(cells)),
                    single[1] / cells['normprox'][1]))
                sys.stdout.flush()


if __name__ == '__main__':
    main()
