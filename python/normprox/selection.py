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
import warnings

import numpy as np
from sklearn.base import BaseEstimator, MultiOutputMixin, RegressorMixin
from sklearn.covariance import EmpiricalCovariance
from sklearn.model_selection import check_cv

from . import _core
from ._covariance import CovarianceInfo
from .estimators import MultiTaskRegression
from ._errors import ArgumentValueError, ConvergenceWarning
from ._multitask import MultitaskInfo

MODULE = "select_penalty"
# The defaults of select_penalty's options, by their Python names, and those
# that depend on the solver and the criterion (the grids' lengths and ratios).
_DEFAULTS = _core.select_penalty_defaults
DEFAULTS = _core.selection_defaults
_PARALLEL = ("threads", "joblib")

__all__ = ["SparseInverseCovarianceCV", "MultiTaskRegressionCV", "KFold", "information_criterion",
           "stability_selection", "subsamples", "covariance_lambda_max", "CriterionResult", "StarsResult",
           "RegressionCriterionResult", "RegressionStarsResult"]


def _task(criterion, data, options, task):
    """One path of a selection call, as a joblib worker solves it."""
    return _core.selection_task(criterion, data, options, task)


def _select(criterion, data, options, *, splits=None, parallel="threads", verbose=False):
    """select_penalty's choice as the library makes it: ``data`` (X,) or (A, Y),
    ``options`` its keywords by their Python names (None: the default), checked
    in C++; the paths on the library's threads or, with parallel="joblib", one
    joblib task each under the active backend. Returns the result dict."""
    if parallel not in _PARALLEL:
        raise ArgumentValueError(f"{MODULE}:invalidParallel",
                                 f"parallel must be one of {', '.join(_PARALLEL)}, got {parallel!r}")
    runner = None
    if parallel == "joblib":
        from joblib import Parallel, delayed

        def runner(tasks):
            return Parallel(n_jobs=options.get("n_jobs"), verbose=10 if verbose else 0)(
                delayed(_task)(criterion, data, options, task) for task in tasks)

    result, reports = _core.select_penalty(criterion, data, options, splits, runner)
    for _row, text in reports:
        warnings.warn(text, ConvergenceWarning, stacklevel=3)
    return result


def _grid(alphas):
    """The grid keywords of an ``alphas`` that is a length (an int) or the penalties."""
    if alphas is None:
        return {}
    if np.ndim(alphas) == 0:
        return {"n_alphas": alphas}
    return {"alphas": np.asarray(alphas, dtype=np.float64).reshape(-1)}


def _splits(cv, X, y=None):
    """The folds as (train, test) row arrays: an int through the library's KFold
    (the folds of Octave's select_penalty), anything else through check_cv."""
    if cv is None:
        cv = _DEFAULTS["cv"]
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

    def __init__(self, n_splits=_DEFAULTS["cv"], *, seed=None):
        self.n_splits = n_splits
        self.seed = seed

    def _folds(self, n):
        return _core.kfold(n, int(self.n_splits), self.seed is not None, 0 if self.seed is None else int(self.seed))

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
    tol, max_iter : the solver's relative optimality and Newton steps (None:
        the solver's own, 100).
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

    def __init__(self, *, alphas=DEFAULTS["covariance_length"], n_refinements=_DEFAULTS["n_refinements"], cv=None,
                 tol=_DEFAULTS["tol"], max_iter=None, n_jobs=None, parallel="threads", verbose=False,
                 assume_centered=False, penalize_diagonal=False, seed=0):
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
        options = dict(_grid(self.alphas), n_refinements=self.n_refinements, tol=self.tol, max_iter=self.max_iter,
                       seed=self.seed, n_jobs=self.n_jobs, verbose=self.verbose, assume_centered=self.assume_centered,
                       penalize_diagonal=self.penalize_diagonal)
        result = _select("cv", (X,), options, splits=_splits(self.cv, X, y), parallel=self.parallel,
                         verbose=self.verbose)
        self.alpha_ = result["lambda"]
        self.cv_results_ = _cv_results(result["lambdas"], result["scores"])
        info = CovarianceInfo(**result["info"])
        if not info.converged:
            warnings.warn(info.message, ConvergenceWarning, stacklevel=2)
        self.location_ = np.zeros(X.shape[1]) if self.assume_centered else X.mean(axis=0)
        self.precision_ = np.ascontiguousarray(result["estimate"])
        self.covariance_ = np.ascontiguousarray(result["covariance"])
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
    fit_intercept, tol, max_iter, method : as in MultiTaskRegression
        (max_iter None: the solver's own, 10000).
    cv, n_jobs, parallel, verbose : as in SparseInverseCovarianceCV.

    Attributes
    ----------
    alpha_, alphas_, mse_path_ (n_alphas, n_folds), cv_results_ (its scores
    are the negated errors, higher is better), coef_, intercept_, n_iter_,
    info_ (of the refit), n_features_in_.
    """

    def __init__(self, *, alphas=None, n_alphas=DEFAULTS["multitask_length"], eps=DEFAULTS["multitask_ratio"],
                 q=_DEFAULTS["q"], fit_intercept=_DEFAULTS["fit_intercept"], cv=None, tol=1e-6, max_iter=None,
                 method=_DEFAULTS["method"], n_jobs=None, parallel="threads", verbose=False):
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
        options = dict(alphas=None if self.alphas is None else np.asarray(self.alphas, dtype=np.float64).reshape(-1),
                       n_alphas=self.n_alphas, ratio=self.eps, q=self.q, fit_intercept=self.fit_intercept,
                       tol=self.tol, max_iter=self.max_iter, method=self.method, n_jobs=self.n_jobs,
                       verbose=self.verbose)
        result = _select("cv", (X, y[:, None] if one_task else y), options, splits=_splits(self.cv, X, y),
                         parallel=self.parallel, verbose=self.verbose)
        self.alpha_ = result["lambda"]
        self.alphas_ = result["lambdas"]
        self.mse_path_ = result["scores"]
        self.cv_results_ = _cv_results(self.alphas_, -self.mse_path_)
        self.coef_, self.intercept_, info = _regression_fit(result, X.shape[0], self.method, one_task)
        self.n_iter_ = info.iterations
        self.info_ = info
        return self

    predict = MultiTaskRegression.predict


def _regression_fit(result, n, method, one_task):
    """The refit's coef_ (T, d), or (d,) for one task, intercept_ and info, warned about when it did not converge."""
    B = result["estimate"]
    coef = B.T[0] if one_task else np.ascontiguousarray(B.T)
    intercept = result["intercept"][0] if one_task else result["intercept"]
    info = MultitaskInfo(**result["info"], lam=result["lambda"] * n, lambda_max=np.nan, method=method)
    if not info.converged:
        warnings.warn(f"multitask_regression stopped: {info.reason} (gap {info.gap:.3g})", ConvergenceWarning,
                      stacklevel=3)
    return coef, intercept, info


@dataclasses.dataclass(frozen=True)
class CriterionResult:
    """BIC and EBIC of the sparse inverse covariance along one path, per
    penalty (decreasing), and the choice."""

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
class RegressionCriterionResult:
    """BIC and EBIC of the multi-task regression along one path, per penalty
    (decreasing), and the choice."""

    alphas: np.ndarray
    support: np.ndarray  # the rows of B (features) that are not zero
    degrees_of_freedom: np.ndarray  # the entries of B that are not zero
    log_likelihood: np.ndarray  # -(n T / 2) log(RSS / (n T))
    bic: np.ndarray  # -2 log_likelihood + degrees_of_freedom log n
    ebic: np.ndarray  # bic + 2 gamma log C(d, support)
    best: int  # index of the smallest ebic
    alpha: float
    coef: np.ndarray  # (T, d), or (d,) for a 1-D y, as MultiTaskRegression's coef_
    intercept: np.ndarray
    info: MultitaskInfo


@dataclasses.dataclass(frozen=True)
class StarsResult:
    """StARS of the sparse inverse covariance: the instability per penalty
    (decreasing) and the choice."""

    alphas: np.ndarray
    instability: np.ndarray  # 4 sum_{i != j} theta_ij (1 - theta_ij) / (p (p - 1))
    frequency: np.ndarray  # theta at the chosen penalty: the fraction of subsamples with each edge
    subsample_size: int
    best: int
    alpha: float
    precision: np.ndarray  # the fit on all rows at the chosen penalty
    covariance: np.ndarray
    info: CovarianceInfo


@dataclasses.dataclass(frozen=True)
class RegressionStarsResult:
    """StARS of the multi-task regression on the support of B's rows: the
    instability per penalty (decreasing) and the choice."""

    alphas: np.ndarray
    instability: np.ndarray  # 4 sum_i theta_i (1 - theta_i) / d
    frequency: np.ndarray  # (d,) theta at the chosen penalty: the fraction of subsamples with row i not zero
    subsample_size: int
    best: int
    alpha: float
    coef: np.ndarray  # the fit on all rows at the chosen penalty
    intercept: np.ndarray
    info: MultitaskInfo


def covariance_lambda_max(S):
    """The smallest penalty off the diagonal at which the sparse inverse
    covariance of the covariance S (p, p) is diagonal: max_{i<j} |S_ij|."""
    return _core.covariance_lambda_max(S)


def subsamples(n, size, count, seed=0):
    """The row subsamples that stability_selection draws: ``count`` sorted
    arrays of ``size`` distinct rows of 0 .. n-1 (as Octave's select_penalty draws them)."""
    return _core.subsamples(int(n), int(size), int(count), int(seed))


def _data(X, y):
    """(X,) for the covariance, (X, y) for the regression, y (n, T): a 1-D y is one task."""
    if y is None:
        return (X,), False
    y = np.asarray(y)
    return (X, y[:, None] if y.ndim == 1 else y), y.ndim == 1


def information_criterion(X, y=None, *, alphas=None, n_alphas=None, ratio=None, gamma=_DEFAULTS["gamma"],
                          penalize_diagonal=False, assume_centered=False, q=_DEFAULTS["q"],
                          fit_intercept=_DEFAULTS["fit_intercept"], method=_DEFAULTS["method"], tol=_DEFAULTS["tol"],
                          max_iter=None, seed=0, max_edges=None, minimum_change=0.0):
    """BIC and EBIC(gamma) along one warm-started path on all rows; the
    smallest EBIC is chosen (gamma = 0 is BIC).

    Without ``y``: the sparse inverse covariance of X (n_samples,
    n_features), EBIC = -2 l + E log n + 4 gamma E log p with l = n/2 (log det
    X - tr(S X)) and E the edges; the path ends early after an estimate with
    more than ``max_edges`` edges, or once no entry changes by more than
    ``minimum_change`` times the largest. Returns a CriterionResult.

    With ``y`` (n_samples,) or (n_samples, n_tasks): the multi-task
    regression of y on X (penalty alpha per sample, as MultiTaskRegressionCV),
    for Gaussian noise of one variance shared by the tasks: l = -(n T / 2)
    log(RSS / (n T)), BIC = -2 l + df log n with df the non-zero entries of B,
    EBIC = BIC + 2 gamma log C(d, k) with k the non-zero rows (Chen and
    Chen's extended BIC). Returns a RegressionCriterionResult.

    The grid runs from the largest useful penalty down to ``ratio`` times it
    in ``n_alphas`` steps (None: 10 down to 0.1 for the covariance, 100 down
    to 0.001 for the regression), or over ``alphas``, decreasing. X and y are
    any real array-likes, converted to float64. Arguments are checked by the
    library: a refusal raises ArgumentValueError ``select_penalty:<reason>``."""
    data, one_task = _data(X, y)
    options = dict(alphas=alphas, n_alphas=n_alphas, ratio=ratio, gamma=gamma, tol=tol, max_iter=max_iter, seed=seed)
    if y is None:
        options.update(penalize_diagonal=penalize_diagonal, assume_centered=assume_centered, max_edges=max_edges,
                       minimum_change=minimum_change)
    else:
        options.update(q=q, fit_intercept=fit_intercept, method=method)
    result = _select("ebic", data, options)
    table = (result["lambdas"], result["edges"], result["log_likelihood"], result["bic"], result["ebic"])
    if y is None:
        return CriterionResult(*table, result["best"], result["lambda"], np.ascontiguousarray(result["estimate"]),
                               np.ascontiguousarray(result["covariance"]), CovarianceInfo(**result["info"]))
    coef, intercept, info = _regression_fit(result, np.shape(X)[0], method, one_task)
    return RegressionCriterionResult(result["lambdas"], result["edges"], result["degrees"], result["log_likelihood"],
                                     result["bic"], result["ebic"], result["best"], result["lambda"], coef, intercept,
                                     info)


def stability_selection(X, y=None, *, alphas=None, n_alphas=None, ratio=None, n_subsamples=_DEFAULTS["n_subsamples"],
                        subsample_size=None, beta=_DEFAULTS["beta"], seed=0, penalize_diagonal=False,
                        assume_centered=False, q=_DEFAULTS["q"], fit_intercept=_DEFAULTS["fit_intercept"],
                        method=_DEFAULTS["method"], tol=_DEFAULTS["tol"], max_iter=None, max_edges=None,
                        n_jobs=None, parallel="threads", verbose=False):
    """StARS as R's huge.select has it: the path solved on ``n_subsamples``
    subsamples of ``subsample_size`` rows (huge's default: 10 sqrt(n) above
    144 rows, else 0.8 n), drawn without replacement from ``seed`` (which
    also seeds the covariance solver's sweeps); the instability of each
    penalty from the fraction theta of the subsamples in which each edge is
    chosen (without ``y``: the sparse inverse covariance of X, 4 sum_{i != j}
    theta_ij (1 - theta_ij) / (p (p - 1)); returns a StarsResult) or each
    feature's row of B is not zero (with ``y``: the multi-task regression of
    y on X, 4 sum_i theta_i (1 - theta_i) / d; returns a
    RegressionStarsResult). The chosen penalty is the one just before the
    first whose instability reaches ``beta`` (the first penalty when none or
    the first does); the estimate is the fit on all rows at it. The grid is
    information_criterion's; ``n_jobs`` and ``parallel`` as in
    SparseInverseCovarianceCV."""
    data, one_task = _data(X, y)
    options = dict(alphas=alphas, n_alphas=n_alphas, ratio=ratio, n_subsamples=n_subsamples,
                   subsample_size=subsample_size, beta=beta, seed=seed, tol=tol, max_iter=max_iter, n_jobs=n_jobs,
                   verbose=verbose)
    if y is None:
        options.update(penalize_diagonal=penalize_diagonal, assume_centered=assume_centered, max_edges=max_edges)
    else:
        options.update(q=q, fit_intercept=fit_intercept, method=method)
    result = _select("stars", data, options, parallel=parallel, verbose=verbose)
    head = (result["lambdas"], result["instability"], np.ascontiguousarray(result["frequency"]),
            result["subsample_size"], result["best"], result["lambda"])
    if y is None:
        return StarsResult(*head, np.ascontiguousarray(result["estimate"]), np.ascontiguousarray(result["covariance"]),
                           CovarianceInfo(**result["info"]))
    return RegressionStarsResult(*head, *_regression_fit(result, np.shape(X)[0], method, one_task))
