"""scikit-learn estimators over the package's solvers."""

import dataclasses
import warnings

import numpy as np
from sklearn.base import BaseEstimator, MultiOutputMixin, RegressorMixin
from sklearn.covariance import EmpiricalCovariance, empirical_covariance
from sklearn.utils.validation import check_is_fitted

from ._covariance import sparse_inverse_covariance
from ._errors import ConvergenceWarning
from ._multitask import multitask_regression


class SparseInverseCovariance(EmpiricalCovariance):
    """Sparse inverse covariance (graphical lasso) by proximal Newton.

    Minimises tr(S X) - log det X + alpha * sum |X_ij| over the precision X,
    S the empirical covariance, the diagonal penalised only when
    ``penalize_diagonal`` (off by default, as in scikit-learn's GraphicalLasso).

    Parameters
    ----------
    alpha : penalty, non-negative.
    penalize_diagonal : whether the penalty applies to the diagonal.
    tol : relative optimality at which the solver stops.
    max_iter : Newton steps allowed.
    assume_centered : as in EmpiricalCovariance: the data's mean is taken as 0.
    threads : components solved at the same time; 0 for one per core.
    seed : seeds the shuffle of the coordinate sweeps.
    group_weights : "size" (each group of ``fit(X, groups=g)`` weighs its
        share of the rows) or "equal" (each weighs alike).
    verbose : print the solver's progress, one line per Newton step.

    Attributes
    ----------
    precision_, covariance_ (its inverse), location_, n_iter_, info_ (the
    solver's CovarianceInfo), n_features_in_.

    ``fit(X, groups=g)`` pools several data sets, one per label of ``g``, each
    with its own empirical covariance and mean, into one precision; a
    variable that is NaN in every row of a data set is unobserved in it.
    ``location_`` is then the mean over every row where each variable is
    observed. With ``group_weights="size"`` (the default) each data set's
    term weighs n_t / n, its share of the n rows, so that the objective is
    the sum of the data sets' log-likelihoods per sample, as one data set's
    is; ``"equal"`` weighs each data set alike, however many rows it has.

    Where no precision exists (a constant column whose diagonal is not
    penalised, or an unpenalised group of columns whose covariance is
    singular) ``fit`` raises ValueError naming the first such column,
    counting from 0, as scikit-learn's GraphicalLasso raises
    FloatingPointError there.
    """

    # The precision is always kept (EmpiricalCovariance's get_precision reads this).
    store_precision = True

    def __init__(self, alpha=0.01, *, penalize_diagonal=False, tol=1e-8, max_iter=100, assume_centered=False,
                 threads=1, seed=0, group_weights="size", verbose=False):
        self.alpha = alpha
        self.group_weights = group_weights
        self.verbose = verbose
        self.penalize_diagonal = penalize_diagonal
        self.tol = tol
        self.max_iter = max_iter
        self.assume_centered = assume_centered
        self.threads = threads
        self.seed = seed

    def fit(self, X, y=None, groups=None):
        """Fits the precision to X (n_samples, n_features); ``groups`` labels
        the rows' data sets."""
        if self.group_weights not in ("size", "equal"):
            raise ValueError(f"group_weights must be 'size' or 'equal', got {self.group_weights!r}")
        weights = None
        if groups is None:
            X = self._validate_data(X, ensure_min_samples=2, estimator=self)
            self.location_ = np.zeros(X.shape[1]) if self.assume_centered else X.mean(axis=0)
            S = empirical_covariance(X, assume_centered=self.assume_centered)
            observed = None
        else:
            X = self._validate_data(X, ensure_min_samples=2, force_all_finite="allow-nan", estimator=self)
            groups = np.asarray(groups)
            if groups.shape != (X.shape[0],):
                raise ValueError(f"groups must hold one label per row of X, got shape {groups.shape}")
            blocks, observed, sizes = [], [], []
            for label in np.unique(groups):
                rows = X[groups == label]
                sizes.append(rows.shape[0])
                seen = ~np.isnan(rows).all(axis=0)
                if np.isnan(rows[:, seen]).any():
                    raise ValueError(f"X must be NaN in whole columns of a data set or not at all (data set {label!r})")
                values = np.where(seen, rows, 0.0)
                blocks.append(np.where(np.outer(seen, seen),
                                       empirical_covariance(values, assume_centered=self.assume_centered), 0.0))
                observed.append(seen)
            S, observed = np.stack(blocks), np.stack(observed)
            if self.group_weights == "size":
                weights = np.array(sizes, dtype=np.float64) / X.shape[0]
            self.location_ = np.zeros(X.shape[1]) if self.assume_centered else np.nanmean(X, axis=0)
        precision, covariance, info = sparse_inverse_covariance(
            S, float(self.alpha), penalize_diagonal=self.penalize_diagonal, tolerance=self.tol,
            max_iterations=self.max_iter, threads=self.threads, seed=self.seed, observed=observed, weights=weights,
            verbose=self.verbose, return_info=True)
        if info.reason == "unbounded":
            # The solver leaves NaN in the rows and columns of the variables without an estimate.
            columns = np.flatnonzero(np.isnan(np.diag(precision)))
            listed = ", ".join(map(str, columns[:5])) + (", ..." if columns.size > 5 else "")
            raise ValueError(f"no precision exists for these data: the objective has no lower bound along "
                             f"column{'s' if columns.size > 1 else ''} {listed} of X (counting from 0), a constant "
                             "column or columns whose covariance is singular, with the diagonal unpenalised; set "
                             f"penalize_diagonal=True or drop the column ({info.message})")
        if not info.converged:
            warnings.warn(info.message, ConvergenceWarning, stacklevel=2)
        self.precision_ = precision
        self.covariance_ = covariance if covariance.ndim == 2 else np.linalg.inv(precision)
        self.n_iter_ = info.iterations
        self.info_ = info
        return self


class MultiTaskRegression(MultiOutputMixin, RegressorMixin, BaseEstimator):
    """Multi-task linear regression with an l1/lq row penalty, for any q >= 1.

    Minimises 1/(2 n) ||Y - X W' - 1 b'||_F^2 + alpha * sum_j ||W[:, j]||_q
    over the coefficients W (n_tasks, n_features) and intercepts b, as
    scikit-learn's MultiTaskLasso does for q = 2: the tasks select the same
    features.

    Parameters
    ----------
    alpha : penalty, positive.
    q : the norm of each feature's coefficients over the tasks, at least 1
        (the maximum norm from 1e6, np.inf included).
    fit_intercept : centre X and Y first and fit the intercepts.
    tol : relative duality gap at which the solver stops (1e-6: general q's
        proximal steps, exact to about 1e-8, can stall the gap below that).
    max_iter : iterations allowed.
    method : "auto", "gradient" or "coordinate" (see multitask_regression).
    verbose : print the solver's progress, one line per gap evaluation (in
        multitask_regression's units: the objective times n_samples).

    Attributes
    ----------
    coef_ (n_tasks, n_features), or (n_features,) for a 1-D y; intercept_;
    n_iter_; info_ (the solver's MultitaskInfo in this estimator's units:
    ``lam`` is alpha, ``lambda_max`` the smallest alpha for which W = 0,
    ``objective`` and ``gap`` those of the objective above); n_features_in_.
    """

    def __init__(self, alpha=1.0, *, q=2.0, fit_intercept=True, tol=1e-6, max_iter=10000, method="auto",
                 verbose=False):
        self.alpha = alpha
        self.verbose = verbose
        self.q = q
        self.fit_intercept = fit_intercept
        self.tol = tol
        self.max_iter = max_iter
        self.method = method

    def fit(self, X, y):
        X, y = self._validate_data(X, y, multi_output=True, y_numeric=True, dtype=np.float64)
        one_task = y.ndim == 1
        Y = y[:, None] if one_task else y
        X_offset = X.mean(axis=0) if self.fit_intercept else np.zeros(X.shape[1])
        Y_offset = Y.mean(axis=0) if self.fit_intercept else np.zeros(Y.shape[1])
        n = X.shape[0]
        # The solver minimises n times this estimator's objective, at lam = n alpha: its own
        # warning of a solve that ends before its tolerance is said again here in alpha's terms.
        with warnings.catch_warnings():
            warnings.filterwarnings("ignore", message="multitask_regression: the solve for lambda",
                                    category=ConvergenceWarning)
            B, info = multitask_regression(np.asfortranarray(X - X_offset), np.asfortranarray(Y - Y_offset),
                                           float(self.alpha) * n, self.q, tolerance=self.tol,
                                           max_iterations=self.max_iter, method=self.method, verbose=self.verbose,
                                           return_info=True)
        info = dataclasses.replace(info, lam=info.lam / n, lambda_max=info.lambda_max / n,
                                   objective=info.objective / n, gap=info.gap / n)
        if not info.converged:
            warnings.warn(f"MultiTaskRegression: the fit for alpha = {info.lam:.6g} ended before its gap met the "
                          f"tolerance: {info.reason} (gap {info.gap:.3g}, objective {info.objective:.6g})",
                          ConvergenceWarning, stacklevel=2)
        self.coef_ = B.T[0] if one_task else B.T
        self.intercept_ = Y_offset[0] - X_offset @ self.coef_ if one_task else Y_offset - self.coef_ @ X_offset
        self.n_iter_ = info.iterations
        self.info_ = info
        return self

    def predict(self, X):
        check_is_fitted(self)
        X = self._validate_data(X, reset=False, dtype=np.float64)
        return X @ self.coef_.T + self.intercept_
