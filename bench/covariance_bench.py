#!/usr/bin/python3
"""Sparse inverse covariance: this library's solver against scikit-learn's
graphical_lasso (coordinate descent), R's glasso and R's huge, on the same
data, BLAS and thread count, in one run (one process tree, one solve at a time).

    bench/covariance_bench.py [--build DIR] [--sizes 200,500,1000] [--path-sizes 200,500]
                              [--fewer-samples 400:200:0.1,150:64:0.001] [--threads 8] [--threaded-sizes 1000]
                              [--limit 600] [--threaded-only] [--peers scikit-learn,glasso,huge]
                              [--tolerances 1e-2,1e-3,1e-4,1e-6,1e-8] [--reference 1e-10]
                              [--reference-limit S] [--jobs 1] [--cores 0-14]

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
the sizes where the peers' ladders take hours.

Every solve is a child process pinned with taskset (scikit-learn's too: the
script runs itself with --sklearn-child). --jobs J runs the one-thread table's
ladders J at a time, each on a core of its own from --cores (the script's own
cores by default), the costliest problems first, each problem's ladders once
its reference solve (this solver at --reference, stopped at --reference-limit
seconds, by default --limit; without it every ladder climbs to its end) is
done; with J > 1 the threaded table runs beside them on the next T cores, one
solve at a time. A full run (sizes up to 4000, paths to 1000, the three
fewer-samples problems, 8 threads at 1000 and 2000) needs J + 8 cores.
Needs python3-sklearn, python3-scipy, python3-threadpoolctl,
r-cran-glasso and r-cran-huge.
"""
import argparse, heapq, itertools, math, os, subprocess, sys, tempfile, threading, time, warnings
from concurrent.futures import ThreadPoolExecutor
from contextlib import contextmanager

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


class Cores:
    """Hands out slots (lists of cores) to ladders, the costliest waiting one
    first: each ladder of the one-thread table runs pinned to a core of its
    own, the threaded table's one at a time on all of its cores."""

    def __init__(self, slots):
        self.free = list(slots)
        self.waiting = []
        self.tickets = itertools.count()
        self.changed = threading.Condition()

    @contextmanager
    def one(self, cost):
        with self.changed:
            ticket = (-cost, next(self.tickets))
            heapq.heappush(self.waiting, ticket)
            while not (self.free and self.waiting[0] == ticket):
                self.changed.wait()
            heapq.heappop(self.waiting)
            slot = self.free.pop(0)
            self.changed.notify_all()
        try:
            yield slot
        finally:
            with self.changed:
                self.free.append(slot)
                self.changed.notify_all()


class Runner:
    def __init__(self, build, work, limit, tolerances, reference, reference_limit):
        self.solve = os.path.abspath(os.path.join(build, 'bench', 'covariance_solve'))
        self.work = work
        self.limit = limit
        self.tolerances = tolerances  # this solver's ladder
        self.reference = reference    # the tolerance of its reference solve
        self.reference_limit = reference_limit
        self.files = itertools.count()
        self.scripts = {}
        for name, text in (('glasso', R_GLASSO), ('huge', R_HUGE)):
            self.scripts[name] = os.path.join(work, name + '.R')
            with open(self.scripts[name], 'w') as f:
                f.write(text)

    def result_file(self, name):
        return os.path.join(self.work, '%s%d.bin' % (name, next(self.files)))

    def child(self, command, threads, cores, limit=None):
        env = dict(os.environ, OPENBLAS_NUM_THREADS=str(threads), OMP_NUM_THREADS=str(threads))
        pinned = ['taskset', '-c', ','.join(map(str, cores))] + command
        try:
            out = subprocess.run(pinned, check=True, capture_output=True, text=True, env=env,
                                 timeout=limit or self.limit)
        except subprocess.TimeoutExpired:
            return None
        return out.stdout.split()

    # Each returns (seconds, [objective per penalty]) or None when it did not finish.
    def ours(self, problem, tol, cores, threads=1, limit=None):
        out = self.child([self.solve, problem['file'], str(problem['p']), ','.join(map(repr, problem['lams'])),
                          repr(tol), str(threads), '1' if problem['diagonal'] else '0'], threads, cores, limit)
        return None if out is None else (float(out[0]), [float(v) for v in out[1].split(',')])

    def sklearn(self, problem, tol, cores, threads=1):
        result = self.result_file('sklearn')
        # The child stops itself at the limit between penalties; the slack
        # covers its imports, which are not timed.
        out = self.child([sys.executable, os.path.abspath(__file__), '--sklearn-child', problem['file'],
                          str(problem['p']), ','.join(map(repr, problem['lams'])), repr(tol), str(threads),
                          repr(self.limit), result], threads, cores, self.limit + 60)
        if out is None or out[0] == 'timeout':
            return None
        if out[0] == 'nan':
            return float('nan'), [math.inf] * len(problem['lams'])
        X = np.fromfile(result).reshape(-1, problem['p'], problem['p'])
        return float(out[0]), [objective(problem['S'], x, lam, False) for x, lam in zip(X, problem['lams'])]

    def r(self, name, problem, setting, cores, threads=1):
        p = problem['p']
        result = self.result_file(name)
        lams = ','.join(map(repr, problem['lams']))
        command = ['Rscript', self.scripts[name], problem['file'], str(p), lams]
        command += [repr(setting), result] if name == 'glasso' else [result]
        out = self.child(command, threads, cores)
        if out is None:
            return None
        X = np.fromfile(result).reshape(-1, p, p)
        X = [(x + x.T) / 2 for x in X]  # column-major p x p (x L): symmetric, so the layout does not matter
        if name == 'glasso' and len(X) > 1:
            X = X[::-1]  # glassopath solves and returns its penalties in increasing order
        return float(out[0]), [objective(problem['S'], x, lam, problem['diagonal']) for x, lam in zip(X, problem['lams'])]


def sklearn_child(file, p, lams, tol, threads, limit, result):
    """scikit-learn's solves in a process of their own, so that they can run
    pinned beside the others: prints the seconds ('timeout', 'nan')."""
    from sklearn.covariance import graphical_lasso
    p, tol, threads, limit = int(p), float(tol), int(threads), float(limit)
    S = np.fromfile(file).reshape(p, p)
    values = []
    with warnings.catch_warnings(), threadpool_limits(limits=threads, user_api='blas'):
        counts = blas_threads()
        if any(count != threads for _, count in counts):
            sys.exit('the BLAS did not take %d threads: %s' % (threads, counts))
        warnings.simplefilter('ignore')
        start = time.perf_counter()
        cov = None
        for lam in [float(v) for v in lams.split(',')]:
            try:
                cov, X = graphical_lasso(S, lam, cov_init=cov, mode='cd', tol=tol, enet_tol=tol, max_iter=1000)
            except FloatingPointError:
                print('nan')
                return
            values.append(X)
            if time.perf_counter() - start > limit:
                print('timeout')
                return
        seconds = time.perf_counter() - start
    np.array(values).tofile(result)
    print(seconds)


def within(values, best):
    return all(v - b <= WITHIN * abs(b) for v, b in zip(values, best))


def ladder(run, best, settings=LADDER):
    """Runs from the loosest setting until one comes within WITHIN of best
    (to the end, or to the first that does not finish, when there is no best:
    the reference solve did not finish)."""
    runs = []
    for setting in settings:
        result = run(setting)
        if result is None:
            runs.append((setting, None, None))
            break
        runs.append((setting,) + result)
        if best is not None and within(result[1], best):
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


def compare(runner, problem, solvers, slots, threads=1):
    """Times this solver (always first in solvers) and the named peers on one
    problem, each ladder on a slot of cores of its own; returns the row's cells."""
    cost = problem['cost']
    with slots.one(cost) as cores:
        reference = runner.ours(problem, runner.reference, cores[:threads], threads, runner.reference_limit)
    best = None if reference is None else reference[1]

    def run(name):
        with slots.one(cost) as cores:
            cores = cores[:threads]
            if name == 'normprox':
                return ladder(lambda t: runner.ours(problem, t, cores, threads), best, runner.tolerances)
            if name == 'scikit-learn':
                return ladder(lambda t: runner.sklearn(problem, t, cores, threads), best)
            if name == 'huge':
                return [(None,) + (runner.r('huge', problem, None, cores, threads) or (None, None))]
            return ladder(lambda t: runner.r(name, problem, t, cores, threads), best)

    with ThreadPoolExecutor(len(solvers)) as ladders:
        results = dict(zip(solvers, ladders.map(run, solvers)))
    best = best or [math.inf] * len(problem['lams'])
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
    print('%s, p = %d%s, %d thread(s): %s' % (problem['name'], problem['p'], ', diagonal' if problem['diagonal'] else '',
                                             threads, '; '.join('%s %s' % (k, v[0]) for k, v in cells.items())),
          file=sys.stderr, flush=True)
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
        # The order in which solves get a core: the costliest first, so that
        # the long ones do not start last (fewer samples than variables and
        # paths weigh more).
        cost = p ** 3 * (1 + len(lams) / 3) * (4 if n < p else 1)
        out.append(dict(name=name, S=S, p=p, n=n, lams=lams, diagonal=diagonal, file=path, huge=huge, cost=cost))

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


def single_thread_tables(runner, todo, threads, ladder_peers, with_huge, slots, floors):
    """Every problem's row, each problem's ladders as soon as a slot is free."""
    rows = [(problem, ['normprox'] + ladder_peers) for problem in todo]
    if with_huge:
        rows += [(dict(problem, diagonal=True), ['normprox', 'huge']) for problem in todo if problem['huge']]
    with ThreadPoolExecutor(len(rows)) as problems_at_once:
        cells = list(problems_at_once.map(lambda row: compare(runner, row[0], row[1], slots), rows))
    print('One BLAS thread for every solver (checked: %s)' % ', '.join('%s %d' % t for t in threads))
    print()
    print('| problem | p | n | normprox | scikit-learn | glasso | normprox / fastest peer | floor | normprox / floor |')
    print('|---|---:|---:|---|---|---|---:|---:|---:|')
    for (problem, _), row in zip(rows, cells):
        if problem['diagonal']:
            continue
        p = problem['p']
        ours = row['normprox'][1]
        print('| %s | %d | %d | %s | %s | %s | %s | %.3f s | %s |' % (
            problem['name'], p, problem['n'], row['normprox'][0], peer_cell(row, 'scikit-learn'),
            peer_cell(row, 'glasso'), ratio_cell(ours, fastest_of(row)), floors[p],
            '%.0f' % (ours / floors[p]) if math.isfinite(ours) else ''))
    if not with_huge:
        return
    print()
    print('R huge against this solver on the same problems with the diagonal penalised as well:')
    print()
    print('| problem | p | normprox | huge | normprox / huge |')
    print('|---|---:|---|---|---:|')
    for (problem, _), row in zip(rows, cells):
        if problem['diagonal']:
            print('| %s | %d | %s | %s | %s |' % (problem['name'], problem['p'], row['normprox'][0], row['huge'][0],
                                                 ratio_cell(row['normprox'][1], row['huge'][1])))


def threaded_table(runner, todo, count, ladder_peers, sizes, slot):
    """This solver on one thread and everyone on count threads, one solve at a
    time on the slot's cores."""
    rows = []
    for problem in todo:
        if problem['p'] not in sizes or len(problem['lams']) > 1:
            continue
        single = compare(runner, problem, ['normprox'], slot)['normprox']
        cells = compare(runner, problem, ['normprox'] + ladder_peers, slot, count)
        rows.append('| %s | %d | %s | %s | %s | %s | %s | %.2f |' % (
            problem['name'], problem['p'], single[0], cells['normprox'][0], peer_cell(cells, 'scikit-learn'),
            peer_cell(cells, 'glasso'), ratio_cell(cells['normprox'][1], fastest_of(cells)),
            single[1] / cells['normprox'][1]))
    return rows


def main():
    if len(sys.argv) > 1 and sys.argv[1] == '--sklearn-child':
        os.environ['OPENBLAS_NUM_THREADS'] = os.environ['OMP_NUM_THREADS'] = sys.argv[6]
        sklearn_child(*sys.argv[2:])
        return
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
    parser.add_argument('--reference-limit', type=float)
    parser.add_argument('--jobs', type=int, default=1)
    parser.add_argument('--cores')
    args = parser.parse_args()
    cores = sorted(os.sched_getaffinity(0)) if args.cores is None else parse_cores(args.cores)
    sizes = {int(s) for s in args.threaded_sizes.split(',') if s}
    threaded = args.threads > 1 and bool(sizes)
    single = not args.threaded_only
    # Side by side, the one-thread solves take the first jobs cores and the
    # threaded table the next ones; one job at a time, both share the cores.
    needed = max((args.jobs if single else 0) + (args.threads if threaded and args.jobs > 1 else 0),
                 args.threads if threaded else 1)
    if len(cores) < needed:
        sys.exit('%d cores given (%s), %d needed' % (len(cores), cores, needed))
    first = args.jobs if single and args.jobs > 1 else 0
    threaded_slot = Cores([cores[first:first + args.threads]])
    os.environ['OPENBLAS_NUM_THREADS'] = os.environ['OMP_NUM_THREADS'] = '1'
    with tempfile.TemporaryDirectory() as work, threadpool_limits(limits=1, user_api='blas'):
        threads = blas_threads()
        if any(count != 1 for _, count in threads):
            sys.exit('the BLAS did not take one thread: %s' % threads)
        runner = Runner(args.build, work, args.limit, [float(t) for t in args.tolerances.split(',')], args.reference,
                        args.reference_limit or args.limit)
        todo = problems(args, work)
        peers = [name for name in args.peers.split(',') if name]
        ladder_peers = [name for name in ('scikit-learn', 'glasso') if name in peers]
        start, load = time.perf_counter(), os.getloadavg()[0]
        floors = {}
        if single:
            own = os.sched_getaffinity(0)
            os.sched_setaffinity(0, cores[:1])  # this thread alone, before any solve starts
            floors = {p: floor_seconds(p) for p in sorted({problem['p'] for problem in todo})}
            os.sched_setaffinity(0, own)
        with ThreadPoolExecutor(1) as beside:
            rows = None
            if threaded and args.jobs > 1:
                rows = beside.submit(threaded_table, runner, todo, args.threads, ladder_peers, sizes, threaded_slot)
            if single:
                single_thread_tables(runner, todo, threads, ladder_peers, 'huge' in peers,
                                     Cores([[core] for core in cores[:args.jobs]]), floors)
            if threaded:
                rows = rows.result() if rows else threaded_table(runner, todo, args.threads, ladder_peers, sizes,
                                                                 threaded_slot)
                print()
                print('%d threads for every solver:' % args.threads)
                print()
                print('| problem | p | normprox, 1 thread | normprox | scikit-learn | glasso | '
                      'normprox / fastest peer | speed-up of normprox |')
                print('|---|---:|---|---|---|---|---:|---:|')
                print('\n'.join(rows))
        print()
        print('%d jobs on cores %s; load average %.1f at the start, %.1f at the end; %.0f s in all' % (
            args.jobs, ','.join(map(str, cores)), load, os.getloadavg()[0], time.perf_counter() - start))


def parse_cores(text):
    cores = []
    for part in text.split(','):
        low, _, high = part.partition('-')
        cores += range(int(low), int(high or low) + 1)
    return cores


if __name__ == '__main__':
    main()
