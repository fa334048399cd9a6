"""multitask_regression: features shared by T tasks through a row-group penalty
on the weights, solved to a duality gap."""

import dataclasses
import warnings

import numpy as np

from . import _core
from ._errors import ConvergenceWarning

_DEFAULTS = _core.multitask_regression_defaults


@dataclasses.dataclass(frozen=True)
class MultitaskInfo:
    """How the solve for one penalty ended: converged, reason, message and
    iterations, as every solver's info starts, then this solver's measures."""

    converged: bool
    reason: str  # a short phrase: "gap below tolerance", ...
    message: str  # one sentence on how the solve ended
    iterations: int  # iterations, or passes over the rows for coordinate descent
    objective: float
    gap: float  # the duality gap: an upper bound on the objective's distance to its minimum
    nonzero_rows: int
    screened_rows: int  # rows proven zero at the optimum and removed
    lam: float  # the penalty
    lambda_max: float  # the smallest penalty for which B = 0 is optimal
    method: str  # "gradient" or "coordinate"


def multitask_regression(A, Y, lam, q, *, tolerance=_DEFAULTS["tolerance"], max_iterations=_DEFAULTS["max_iterations"],
                         B0=None, verbose=_DEFAULTS["verbose"], method=_DEFAULTS["method"],
                         screening=_DEFAULTS["screening"], path_length=None, return_info=False):
    """Minimises 1/2 ||A B - Y||_F^2 + lam * sum_i ||B[i, :]||_q over B (d x T).

    Parameters
    ----------
    A : array-like of real numbers (n, d), finite; converted to float64, in F
        order, where it is not already.
    Y : array-like of real numbers (n, T), finite (float32 too: converted); a
        1-D Y is one task.
    lam : positive number (inf gives B = 0), or a 1-D array of them: a path,
        each solve started from the one before (best decreasing).
    q : real number, at least 1 (the maximum norm from 1e6).
    tolerance : stop when the duality gap is at most tolerance * objective.
    max_iterations : iterations (passes over the rows for coordinate descent).
    B0 : warm start (d, T).
    verbose : print one line per gap evaluation, as the Octave module does.
    method : "auto" (coordinate descent for q == 2, else gradient),
        "gradient" (accelerated proximal gradient, normprox as the prox) or
        "coordinate".
    screening : remove rows proven zero at the optimum (exact).
    path_length : K penalties from lambda_max down to lam (a number), equally
        spaced on a log scale.
    return_info : also return the MultitaskInfo (a list for a path).

    Returns
    -------
    B : (d, T), or (K, d, T) for a path; a 1-D Y gives (d,) and (K, d).
    info : when return_info.

    The proximal steps shrink by normprox's accurate rule, so that the gap can
    fall to rounding at every q (1e-9 and below). Each solve answers with the
    point of smallest duality gap among those it checked, never a less
    certain one, and its info tells that point's objective and gap. A solve
    that ends before its gap meets the tolerance (an iteration limit, or a gap
    that rounding keeps from falling: "gap stalled") gives a
    ConvergenceWarning naming its penalty and why.
    """
    one_task = np.ndim(Y) == 1
    if one_task:
        Y = np.asarray(Y)[:, None]
        if B0 is not None and np.ndim(B0) == 1:
            B0 = np.asarray(B0)[:, None]
    options = dict(tolerance=tolerance, max_iterations=max_iterations, B0=B0, verbose=verbose, method=method,
                   screening=screening, path_length=path_length)
    B, records, reports = _core.multitask_regression(A, Y, lam, q, options)
    for _row, text in reports:
        warnings.warn(text, ConvergenceWarning, stacklevel=2)
    infos = [MultitaskInfo(**record) for record in records]
    for info in infos:
        if not info.converged:
            warnings.warn(f"multitask_regression: the solve for lambda = {info.lam:.6g} ended before its gap met the "
                          "tolerance: "
                          f"{info.reason} (gap {info.gap:.3g}, objective {info.objective:.6g})", ConvergenceWarning,
                          stacklevel=2)
    B = B.transpose(2, 0, 1)
    if one_task:
        B = B[:, :, 0]
    if np.ndim(lam) == 0 and path_length is None:
        B, infos = B[0], infos[0]
    return (B, infos) if return_info else B
