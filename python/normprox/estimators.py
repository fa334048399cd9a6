"""scikit-learn estimators over the package's solvers."""

import warnings

import numpy as np
from sklearn.covariance import EmpiricalCovariance, empirical_covariance

from ._covariance import sparse_inverse_covariance
from ._errors import ConvergenceWarning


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
    threads : components solved at the same time.
    seed : seeds the shuffle of the coordinate sweeps.

    Attributes
    ----------
    precision_, covariance_ (its inverse), location_, n_iter_, info_ (the
    solver's CovarianceInfo), n_features_in_.

    ``fit(X, groups=g)`` pools several data sets, one per label of ``g``, each
    with its own empirical covariance and mean, into one precision (the sum of
    their log-likelihoods); a variable that is NaN in every row of a data set
    is unobserved in it. ``location_`` is then the mean over every row where
    each variable is observed.
    """

    # The precision is always kept (EmpiricalCovariance's get_precision reads this).
    store_precision = True

    def __init__(self, alpha=0.01, *, penalize_diagonal=False, tol=1e-8, max_iter=100, assume_centered=False,
                 threads=1, seed=0):
        self.alpha = alpha
        self.penalize_diagonal = penalize_diagonal
        self.tol = tol
        self.max_iter = max_iter
        self.assume_centered = assume_centered
        self.threads = threads
        self.seed = seed

    def fit(self, X, y=None, groups=None):
        """Fits the precision to X (n_samples, n_features); ``groups`` labels
        the rows' data sets."""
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
            blocks, observed = [], []
            for label in np.unique(groups):
                rows = X[groups == label]
                seen = ~np.isnan(rows).all(axis=0)
                if np.isnan(rows[:, seen]).any():
                    raise ValueError(f"X must be NaN in whole columns of a data set or not at all (data set {label!r})")
                values = np.where(seen, rows, 0.0)
                blocks.append(np.where(np.outer(seen, seen),
                                       empirical_covariance(values, assume_centered=self.assume_centered), 0.0))
                observed.append(seen)
            S, observed = np.stack(blocks), np.stack(observed)
            self.location_ = np.zeros(X.shape[1]) if self.assume_centered else np.nanmean(X, axis=0)
        precision, covariance, info = sparse_inverse_covariance(
            S, float(self.alpha), penalize_diagonal=self.penalize_diagonal, tolerance=self.tol,
            max_iterations=self.max_iter, threads=self.threads, seed=self.seed, observed=observed, return_info=True)
        if not info.converged:
            warnings.warn(info.message, ConvergenceWarning, stacklevel=2)
        self.precision_ = precision
        self.covariance_ = covariance if covariance.ndim == 2 else np.linalg.inv(precision)
        self.n_iter_ = info.iterations
        self.info_ = info
        return self
