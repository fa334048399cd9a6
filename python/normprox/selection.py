"""Choosing the penalty: cross-validation on warm-started paths, BIC/EBIC and
stability selection (StARS), for the sparse inverse covariance and the
multi-task regression.

The independent paths (one per fold, one per subsample) run on threads inside
the library (``parallel="threads"``, ``n_jobs`` of them) or, with
``parallel="joblib"``, one joblib task each under the active joblib backend:
inside ``with joblib.parallel_backend("dask"):`` they go to the workers of the
current ``dask.distributed.Client`` (``Client("tcp://scheduler:8786")`` for a
real cluster). Each path is solved by the same library call wherever it runs,
and the results are combined in a fixed order, so the choice and the estimate
do not depend on where or on how many workers the paths ran.

Bad arguments raise ``ArgumentValueError`` with the identifier of the Octave
function ``select_penalty``: ``select_penalty:<reason>``.
"""

import dataclasses
import os
import warnings

import numpy as np
from sklearn.base import BaseEstimator, MultiOutputMixin, RegressorMixin
from sklearn.covariance import EmpiricalCovariance
from sklearn.model_selection import check_cv

from . import _core
from ._covariance import CovarianceInfo
from .estimators import MultiTaskRegression
from ._errors import ArgumentValueError, ConvergenceWarning, OutOfMemory
from ._multitask import MultitaskInfo

MODULE = "select_penalty"
DEFAULTS = _core.selection_defaults
_PARALLEL = ("threads", "joblib")

__all__ = ["SparseInverseCovarianceCV", "MultiTaskRegressionCV", "KFold", "information_criterion",
           "stability_selection", "subsamples", "covariance_lambda_max", "CriterionResult", "StarsResult"]


def _raise_for(status, reason, message):
    if status == 4:
        raise ArgumentValueError(f"{MODULE}:{reason}", message)
    if status == 2:
        raise OutOfMemory(f"{MODULE}:outOfMemory", "out of memory for the paths' work arrays")
    if status == 5:
        raise KeyboardInterrupt


def _threads(n_jobs):
    """n_jobs as joblib reads it: None is 1, negative counts back from the cores."""
    if n_jobs is None:
        return 1
    n_jobs = int(n_jobs)
    if n_jobs == 0:
        raise ArgumentValueError(f"{MODULE}:invalidJobs", "n_jobs must not be 0")
    return n_jobs if n_jobs > 0 else max(1, (os.cpu_count() or 1) + 1 + n_jobs)


def _read_parallel(parallel):
    if parallel not in _PARALLEL:
        raise ArgumentValueError(f"{MODULE}:invalidParallel",
                                 f"parallel must be one of {', '.join(_PARALLEL)}, got {parallel!r}")
    return parallel


def _covariance_task(data, task, settings):
    status, reason, message, result = _core.covariance_task(data, task, settings)
    _raise_for(status, reason, message)
    return result


def _multitask_task(A, Y, task, settings):
    status, reason, message, result = _core.multitask_task(A, Y, task, settings)
    _raise_for(status, reason, message)
    return result


def _joblib_runner(solve, arrays, settings, n_jobs, verbose):
    """A runner for the library: each task one joblib call of ``solve``."""
    from joblib import Parallel, delayed

    def run(tasks):
        return Parallel(n_jobs=n_jobs, verbose=10 if verbose else 0)(
            delayed(solve)(*arrays, task, settings) for task in tasks)

    return run


def _covariance_settings(tol, max_iter, seed, penalize_diagonal, assume_centered, max_edges=None,
                         minimum_change=0.0):
    return dict(tolerance=float(tol), max_iterations=int(max_iter), seed=int(seed),
                penalize_diagonal=bool(penalize_diagonal),
                assume_centered=bool(assume_centered), max_edges=-1 if max_edges is None else int(max_edges),
                minimum_change=float(minimum_change))


def _grid(alphas):
    """(given penalties or None, length): an int is a length, anything else the penalties."""
    if alphas is None:
        return None, 0
    if np.ndim(alphas) == 0:
        return None, int(alphas)
    return np.asarray(alphas, dtype=np.float64).reshape(-1), 0


def _splits(cv, X, y=None):
    """The folds as (train, test) row arrays: an int through the library's KFold
    (the folds of Octave's select_penalty), anything else through check_cv."""
    if cv is None:
        cv = DEFAULTS["folds"]
    if isinstance(cv, (int, np.integer)) and not isinstance(cv, bool):
        return KFold(int(cv))._folds(X.shape[0])
    return [(np.asarray(train, dtype=np.int32), np.asarray(test, dtype=np.int32))
            for train, test in check_cv(cv).split(X, y)]


class KFold:
    """K folds of the rows as scikit-learn's KFold cuts them, in order or
    shuffled from ``seed``: the same folds as Octave's select_penalty with
    'Folds', n_splits (and 'Seed', seed), on every platform.

    A scikit-learn cross-validation splitter (``split``, ``get_n_splits``).
    """

    def __init__(self, n_splits=DEFAULTS["folds"], *, seed=None):
        self.n_splits = n_splits
        self.seed = seed

    def _folds(self, n):
        status, reason, message, splits = _core.kfold(n, int(self.n_splits), self.seed is not None,
                                                      0 if self.seed is None else int(self.seed))
        _raise_for(status, reason, message)
        return splits

    def split(self, X, y=None, groups=None):
        yield from self._folds(len(X))

    def get_n_splits(self, X=None, y=None, groups=None):
        return self.n_splits


def _cv_results(alphas, scores):
    results = {"alphas": np.asarray(alphas)}
    for k in range(scores.shape[1]):
        results[f"split{k}_test_score"] = scores[:, k]
    results["mean_test_score"] = scores.mean(axis=1)
    results["std_test_score"] = scores.std(axis=1)
    return results


class SparseInverseCovarianceCV(EmpiricalCovariance):
    """Sparse inverse covariance with the penalty chosen by cross-validation,
    as scikit-learn's GraphicalLassoCV chooses it, on the proximal Newton solver.

    Each fold's path over the grid starts from the largest penalty and warm
    starts every solve from the one before; a refined grid starts each fold
    from its estimate at the penalty just above. The score is the held-out
    Gaussian log-likelihood (higher is better).

    Parameters
    ----------
    alphas : int or array of decreasing penalties. An int n makes n penalties
        from the largest useful one (the largest off-diagonal |covariance|)
        down to 1% of it, refined n_refinements times; an array is used as it is.
    n_refinements : grids in all, each new one between the best's neighbours.
    cv : int (K folds in order, as KFold(K)), a splitter or an iterable of
        (train, test) splits; None is 5 folds.
    tol, max_iter : the solver's relative optimality and Newton steps.
    n_jobs : paths solved at the same time (threads, or joblib's n_jobs).
    parallel : "threads" (the library's threads) or "joblib" (one joblib task
        per path under the active joblib backend, e.g. Dask's).
    verbose : print a line per finished path.
    assume_centered, penalize_diagonal, seed : as in SparseInverseCovariance.

    Attributes
    ----------
    alpha_, cv_results_ (alphas, split{k}_test_score, mean_test_score,
    std_test_score, the alphas decreasing), precision_, covariance_, location_,
    n_iter_, info_ (of the refit on all rows), n_features_in_.
    """

    store_precision = True

    def __init__(self, *, alphas=DEFAULTS["covariance_length"], n_refinements=DEFAULTS["refinements"], cv=None,
                 tol=1e-8, max_iter=100, n_jobs=None, parallel="threads", verbose=False, assume_centered=False,
                 penalize_diagonal=False, seed=0):
        self.alphas = alphas
        self.n_refinements = n_refinements
        self.cv = cv
        self.tol = tol
        self.max_iter = max_iter
        self.n_jobs = n_jobs
        self.parallel = parallel
        self.verbose = verbose
        self.assume_centered = assume_centered
        self.penalize_diagonal = penalize_diagonal
        self.seed = seed

    def fit(self, X, y=None):
        """Chooses the penalty on X (n_samples, n_features), then fits all of X with it."""
        X = self._validate_data(X, ensure_min_features=2, ensure_min_samples=2, dtype=np.float64, order="F")
        X = np.asfortranarray(X)
        lambdas, length = _grid(self.alphas)
        settings = _covariance_settings(self.tol, self.max_iter, self.seed, self.penalize_diagonal,
                                        self.assume_centered)
        threads = _threads(self.n_jobs)
        runner = None
        if _read_parallel(self.parallel) == "joblib":
            runner = _joblib_runner(_covariance_task, (X,), settings, self.n_jobs, self.verbose)
        status, reason, message, result = _core.covariance_cv(
            X, _splits(self.cv, X, y), lambdas, length, 0.0, int(self.n_refinements), settings, threads,
            bool(self.verbose), runner)
        _raise_for(status, reason, message)
        self.alpha_ = result["lambda"]
        self.cv_results_ = _cv_results(result["lambdas"], result["scores"])
        info = CovarianceInfo(**result["info"])
        if not info.converged:
            warnings.warn(info.message, ConvergenceWarning, stacklevel=2)
        self.location_ = np.zeros(X.shape[1]) if self.assume_centered else X.mean(axis=0)
        self.precision_ = np.ascontiguousarray(result["X"])
        self.covariance_ = np.ascontiguousarray(result["W"])
        self.n_iter_ = info.iterations
        self.info_ = info
        return self


class MultiTaskRegressionCV(MultiOutputMixin, RegressorMixin, BaseEstimator):
    """Multi-task regression (l1/lq row penalty) with alpha chosen by
    cross-validation, as scikit-learn's MultiTaskLassoCV chooses it.

    Minimises 1/(2 n) ||Y - X W' - 1 b'||_F^2 + alpha * sum_j ||W[:, j]||_q on
    each fold's rows over a warm-started path of decreasing alphas, scores
    each by the held-out mean squared error (averaged over the tasks), takes
    the smallest mean and refits all rows with it.

    Parameters
    ----------
    alphas : decreasing penalties, or None for n_alphas of them from the
        largest useful one down to eps times it.
    n_alphas, eps : that grid's length and ratio.
    q : the norm over the tasks, at least 1 (the maximum norm from 1e6).
    fit_intercept, tol, max_iter, method : as in MultiTaskRegression.
    cv, n_jobs, parallel, verbose : as in SparseInverseCovarianceCV.

    Attributes
    ----------
    alpha_, alphas_, mse_path_ (n_alphas, n_folds), cv_results_ (its scores
    are the negated errors, higher is better), coef_, intercept_, n_iter_,
    info_ (of the refit), n_features_in_.
    """

    def __init__(self, *, alphas=None, n_alphas=DEFAULTS["multitask_length"], eps=DEFAULTS["multitask_ratio"],
                 q=2.0, fit_intercept=True, cv=None, tol=1e-6, max_iter=10000, method="auto", n_jobs=None,
                 parallel="threads", verbose=False):
        self.alphas = alphas
        self.n_alphas = n_alphas
        self.eps = eps
        self.q = q
        self.fit_intercept = fit_intercept
        self.cv = cv
        self.tol = tol
        self.max_iter = max_iter
        self.method = method
        self.n_jobs = n_jobs
        self.parallel = parallel
        self.verbose = verbose

    def fit(self, X, y):
        X, y = self._validate_data(X, y, multi_output=True, y_numeric=True, dtype=np.float64, ensure_min_samples=2)
        one_task = y.ndim == 1
        A = np.asfortranarray(X)
        Y = np.asfortranarray(y[:, None] if one_task else y, dtype=np.float64)
        settings = dict(q=float(self.q), fit_intercept=bool(self.fit_intercept), tolerance=float(self.tol),
                        max_iterations=int(self.max_iter), method=str(self.method).lower(), screening=True)
        lambdas = None if self.alphas is None else np.asarray(self.alphas, dtype=np.float64).reshape(-1)
        runner = None
        if _read_parallel(self.parallel) == "joblib":
            runner = _joblib_runner(_multitask_task, (A, Y), settings, self.n_jobs, self.verbose)
        status, reason, message, result, reports = _core.multitask_cv(
            A, Y, _splits(self.cv, X, y), lambdas, int(self.n_alphas), float(self.eps), settings,
            _threads(self.n_jobs), bool(self.verbose), runner)
        for _row, text in reports:
            warnings.warn(text, ConvergenceWarning, stacklevel=2)
        _raise_for(status, reason, message)
        self.alpha_ = result["alpha"]
        self.alphas_ = result["alphas"]
        self.mse_path_ = result["mse"]
        self.cv_results_ = _cv_results(self.alphas_, -self.mse_path_)
        B = result["B"]
        self.coef_ = B.T[0] if one_task else np.ascontiguousarray(B.T)
        self.intercept_ = result["intercept"][0] if one_task else result["intercept"]
        info = MultitaskInfo(**result["info"], lam=self.alpha_ * X.shape[0], lambda_max=np.nan,
                             method=self.method)
        if not info.converged:
            warnings.warn(f"multitask_regression stopped: {info.reason} (gap {info.gap:.3g})", ConvergenceWarning,
                          stacklevel=2)
        self.n_iter_ = info.iterations
        self.info_ = info
        return self

    predict = MultiTaskRegression.predict


@dataclasses.dataclass(frozen=True)
class CriterionResult:
    """BIC and EBIC along one path, per penalty (decreasing), and the choice."""

    alphas: np.ndarray
    edges: np.ndarray  # off-diagonal pairs i < j of each estimate that are not zero
    log_likelihood: np.ndarray  # (n / 2) (log det X - tr(S X))
    bic: np.ndarray  # -2 log_likelihood + edges log n
    ebic: np.ndarray  # bic + 4 gamma edges log p
    best: int  # index of the smallest ebic
    alpha: float
    precision: np.ndarray
    covariance: np.ndarray
    info: CovarianceInfo


@dataclasses.dataclass(frozen=True)
class StarsResult:
    """StARS: the instability per penalty (decreasing) and the choice."""

    alphas: np.ndarray
    instability: np.ndarray  # 4 sum_{i != j} theta_ij (1 - theta_ij) / (p (p - 1))
    frequency: np.ndarray  # theta at the chosen penalty: the fraction of subsamples with each edge
    subsample_size: int
    best: int
    alpha: float
    precision: np.ndarray  # the fit on all rows at the chosen penalty
    covariance: np.ndarray
    info: CovarianceInfo


def covariance_lambda_max(S):
    """The smallest penalty off the diagonal at which the sparse inverse
    covariance of the covariance S (p, p) is diagonal: max_{i<j} |S_ij|."""
    return _core.covariance_lambda_max(S)


def subsamples(n, size, count, seed=0):
    """The row subsamples that stability_selection draws: ``count`` sorted
    arrays of ``size`` distinct rows of 0 .. n-1 (as Octave's select_penalty draws them)."""
    return _core.subsamples(int(n), int(size), int(count), int(seed))


def _data(X):
    from sklearn.utils import check_array

    return np.asfortranarray(check_array(X, dtype=np.float64, ensure_min_features=2, ensure_min_samples=2))


def information_criterion(X, *, alphas=None, n_alphas=DEFAULTS["criterion_length"],
                          ratio=DEFAULTS["criterion_ratio"], gamma=DEFAULTS["gamma"], penalize_diagonal=False,
                          assume_centered=False, tol=1e-8, max_iter=100, seed=0, max_edges=None,
                          minimum_change=0.0):
    """BIC and EBIC(gamma) of the sparse inverse covariance along one
    warm-started path on all rows of X (n_samples, n_features); the smallest
    EBIC is chosen (gamma = 0 is BIC). The path runs from the largest useful
    penalty down to ``ratio`` times it (or over ``alphas``, decreasing) and
    ends early after an estimate with more than ``max_edges`` edges, or once
    no entry changes by more than ``minimum_change`` times the largest."""
    X = _data(X)
    lambdas, _ = _grid(alphas)
    settings = _covariance_settings(tol, max_iter, seed, penalize_diagonal, assume_centered, max_edges,
                                    minimum_change)
    status, reason, message, result = _core.covariance_criterion(X, lambdas, int(n_alphas), float(ratio),
                                                                 float(gamma), settings)
    _raise_for(status, reason, message)
    return CriterionResult(result["lambdas"], result["edges"], result["log_likelihood"], result["bic"],
                           result["ebic"], result["best"], result["lambda"], np.ascontiguousarray(result["X"]),
                           np.ascontiguousarray(result["W"]), CovarianceInfo(**result["info"]))


def stability_selection(X, *, alphas=None, n_alphas=DEFAULTS["criterion_length"], ratio=DEFAULTS["criterion_ratio"],
                        n_subsamples=DEFAULTS["subsamples"], subsample_size=None, beta=DEFAULTS["beta"], seed=0,
                        penalize_diagonal=False, assume_centered=False, tol=1e-8, max_iter=100, max_edges=None,
                        n_jobs=None, parallel="threads", verbose=False):
    """StARS as R's huge.select has it: the path solved on ``n_subsamples``
    subsamples of ``subsample_size`` rows (huge's default: 10 sqrt(n) above
    144 rows, else 0.8 n), drawn without replacement from ``seed``; the
    instability of each penalty from the fraction theta_ij of subsamples with
    each edge; the chosen penalty is the one just before the first whose
    instability reaches ``beta`` (the first penalty when none or the first
    does). The estimate is the fit on all rows at the chosen penalty."""
    X = _data(X)
    lambdas, _ = _grid(alphas)
    settings = _covariance_settings(tol, max_iter, seed, penalize_diagonal, assume_centered, max_edges)
    runner = None
    if _read_parallel(parallel) == "joblib":
        runner = _joblib_runner(_covariance_task, (X,), settings, n_jobs, verbose)
    status, reason, message, result = _core.covariance_stars(
        X, lambdas, int(n_alphas), float(ratio), int(n_subsamples), 0 if subsample_size is None else int(subsample_size),
        float(beta), int(seed), settings, _threads(n_jobs), bool(verbose), runner)
    _raise_for(status, reason, message)
    return StarsResult(result["lambdas"], result["instability"], np.ascontiguousarray(result["frequency"]),
                       result["subsample_size"], result["best"], result["lambda"], np.ascontiguousarray(result["X"]),
                       np.ascontiguousarray(result["W"]), CovarianceInfo(**result["info"]))
