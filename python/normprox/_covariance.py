"""sparse_inverse_covariance: the l1-penalised Gaussian log-likelihood over one
or several data sets, by proximal Newton with quadsweep's coordinate update."""

import dataclasses

import numpy as np

from . import _core

_DEFAULTS = _core.sparse_inverse_covariance_defaults


@dataclasses.dataclass(frozen=True)
class CovarianceInfo:
    """How one solve ended (one per penalty of a path): converged, reason,
    message and iterations, as every solver's info starts, then this solver's
    measures."""

    converged: bool
    reason: str  # optimal, zeroDirection, iterationLimit, noDecrease or unbounded
    message: str
    iterations: int  # the most Newton steps over the components
    optimality: float  # relative: the largest minimum-norm subgradient over the largest weight
    objective: float
    duality_gap: float  # an upper bound on the objective's distance to its minimum
    components: int
    isolated: int  # components of one variable, solved in closed form


def _stack(value):
    """Python's (K, p, p) stack, or list of K (p, p) arrays, as the p x p x K
    array the check reads; anything else as it is, for the check to judge."""
    if isinstance(value, (list, tuple)) and value and all(isinstance(block, np.ndarray) for block in value):
        if all(block.shape == value[0].shape for block in value):
            value = np.stack(value)
    if isinstance(value, np.ndarray) and value.ndim == 3:
        return value.transpose(1, 2, 0)
    return value


def sparse_inverse_covariance(S, Lambda, *, penalize_diagonal=_DEFAULTS["penalize_diagonal"],
                              tolerance=_DEFAULTS["tolerance"], max_iterations=_DEFAULTS["max_iterations"], X0=None,
                              W0=None, sweeps=None, verbose=_DEFAULTS["verbose"], seed=_DEFAULTS["seed"],
                              threads=_DEFAULTS["threads"], observed=None, weights=None, screen=_DEFAULTS["screen"],
                              return_info=False):
    """Minimises sum_t w_t [tr(S_t X[O_t]) - log det X[O_t]] + sum_ij Lambda_ij |X_ij|.

    Parameters
    ----------
    S : array-like of real numbers (converted to float64 where it is not), shape
        (p, p), or (K, p, p) or a list of K (p, p) arrays for K
        data sets: symmetric and finite where its set observes both variables.
    Lambda : non-negative number, decreasing 1-D array of them (a path: one
        estimate per value, each started from the one before), or a symmetric
        (p, p) matrix of weights.
    penalize_diagonal : whether the weights apply on the diagonal too.
    tolerance : stop at this relative optimality (default 1e-8).
    max_iterations : Newton steps per component (default 100).
    X0, W0 : warm start, X0 (p, p) symmetric with every X0[O_t] positive
        definite; W0 (W's shape) its blocks' inverses, taken unchecked.
    sweeps : the most coordinate sweeps per direction, or (first, growth, most).
    verbose : print one line per Newton step, as the Octave module does.
    seed : seeds the shuffle of the sweeps (0 to 2^32 - 1).
    threads : threads (0 for one per core, at most 4096): components of 256
        variables or more share them in their sweeps, smaller ones are solved
        side by side; the result is the same for every count.
    observed : bool array (K, p): variable i is in data set t at [t, i].
    weights : K finite non-negative weights w_t of the data sets' terms; None
        (the default) weighs each 1, the unweighted sum. A set of weight 0
        takes no part.
    screen : split into the connected components of the thresholded S first (exact).
    return_info : also return the CovarianceInfo (a list of them for a path array).

    Returns
    -------
    X : the estimate (p, p), or (L, p, p) for a path array of L penalties.
    W : the inverses of X's blocks X[O_t], zero outside O_t x O_t: (p, p) for
        one data set, else (K, p, p); with a leading L axis for a path array.
    info : when return_info.
    """
    if observed is not None and np.ndim(observed) == 2:
        observed = np.asarray(observed).T
    options = dict(penalize_diagonal=penalize_diagonal, tolerance=tolerance, max_iterations=max_iterations, X0=X0,
                   W0=_stack(W0), sweeps=sweeps, verbose=verbose, seed=seed, threads=threads, observed=observed,
                   screen=screen, weights=weights)
    X, W, records = _core.sparse_inverse_covariance(_stack(S), Lambda, options)
    X = X.transpose(2, 0, 1)
    W = W.transpose(3, 2, 0, 1)
    if W.shape[1] == 1:
        W = W[:, 0]
    infos = [CovarianceInfo(**record) for record in records]
    if np.ndim(Lambda) != 1:  # a 1-D array is a path: one estimate per penalty
        X, W, infos = X[0], W[0], infos[0]
    return (X, W, infos) if return_info else (X, W)
