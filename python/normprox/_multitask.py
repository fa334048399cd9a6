"""multitask_regression: features shared by T tasks through a row-group penalty
on the weights, solved to a duality gap."""

import dataclasses
import math
import warnings

import numpy as np

from . import _core
from ._arguments import SIZE_LIMIT, describe, format_number, is_real_number, read_float_array, read_real
from ._errors import ArgumentTypeError, ArgumentValueError, ConvergenceWarning, OutOfMemory

MODULE = "multitask_regression"
METHODS = ("auto", "gradient", "coordinate")
LONGEST_PATH = 2**20


@dataclasses.dataclass(frozen=True)
class MultitaskInfo:
    """How the solve for one penalty ended."""

    converged: bool
    reason: str  # a short phrase: "gap below tolerance", ...
    iterations: int  # iterations, or passes over the rows for coordinate descent
    objective: float
    gap: float  # the duality gap: an upper bound on the objective's distance to its minimum
    nonzero_rows: int
    screened_rows: int  # rows proven zero at the optimum and removed
    lam: float  # the penalty
    lambda_max: float  # the smallest penalty for which B = 0 is optimal
    method: str  # "gradient" or "coordinate"


def _finite_matrix(value, name):
    identifier = f"{MODULE}:invalid{name}"
    read_float_array(value, identifier, name)
    if value.ndim != 2:
        raise ArgumentValueError(identifier, f"{name} must be a 2-D matrix, got shape {value.shape}")
    if value.shape[0] >= SIZE_LIMIT or value.shape[1] >= SIZE_LIMIT:
        raise ArgumentValueError(f"{MODULE}:tooLarge", f"{name} must have fewer than 2^31 rows and columns, "
                                                       f"got {value.shape}")
    if not np.all(np.isfinite(value)):
        raise ArgumentValueError(identifier, f"{name} must hold finite values only (no NaN or Inf)")
    return np.asfortranarray(value)


def multitask_regression(A, Y, lam, q, *, tolerance=1e-8, max_iterations=10000, B0=None, verbose=False,
                         method="auto", screening=True, path_length=None, return_info=False):
    """Minimises 1/2 ||A B - Y||_F^2 + lam * sum_i ||B[i, :]||_q over B (d x T).

    Parameters
    ----------
    A : float64 array (n, d), finite.
    Y : float64 array (n, T), finite; a 1-D Y is one task.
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
    A = _finite_matrix(A, "A")
    one_task = isinstance(Y, np.ndarray) and Y.ndim == 1
    Y = _finite_matrix(Y[:, None] if one_task else Y, "Y")
    if Y.shape[0] != A.shape[0]:
        raise ArgumentValueError(f"{MODULE}:invalidY", f"Y must have as many rows as A ({A.shape[0]}), got {Y.shape}")
    n, d = A.shape
    T = Y.shape[1]
    scalar = is_real_number(lam) and not isinstance(lam, np.ndarray)
    lambdas = np.full(1, float(lam)) if scalar else read_float_array(lam, f"{MODULE}:invalidLambda", "lam")
    if lambdas.ndim != 1 or lambdas.size == 0:
        raise ArgumentValueError(f"{MODULE}:invalidLambda", "lam must be a positive number or a 1-D array of them "
                                                           f"(a path), got {describe(lam)}")
    if not np.all(lambdas > 0):
        bad = int(np.flatnonzero(~(lambdas > 0))[0])
        raise ArgumentValueError(f"{MODULE}:invalidLambda",
                                 f"lam must be positive, got {format_number(lambdas[bad])} at position {bad}")
    q = read_real(q, MODULE, "q")
    if not q >= 1.0:
        raise ArgumentValueError(f"{MODULE}:invalidQ", f"q must be at least 1, got {format_number(q)}")
    tolerance = read_real(tolerance, MODULE, "tolerance")
    if not (tolerance >= 0 and math.isfinite(tolerance)):
        raise ArgumentValueError(f"{MODULE}:invalidTolerance",
                                 f"tolerance must be a finite value of at least 0, got {format_number(tolerance)}")
    iterations = read_real(max_iterations, MODULE, "max_iterations")
    if not (iterations == int(iterations) and 0 <= iterations < 2**31) if math.isfinite(iterations) else True:
        raise ArgumentValueError(f"{MODULE}:invalidMax_iterations", "max_iterations must be an integer from 0 to "
                                                                    f"2^31 - 1, got {format_number(iterations)}")
    if B0 is not None:
        B0 = _finite_matrix(B0[:, None] if one_task and B0.ndim == 1 else B0, "B0")
        if B0.shape != (d, T):
            raise ArgumentValueError(f"{MODULE}:invalidB0", f"B0 must be d x T = {d} x {T}, got {B0.shape}")
    if not (isinstance(method, str) and method.lower() in METHODS):
        raise ArgumentValueError(f"{MODULE}:invalidMethod", f"method must be one of {', '.join(METHODS)}, "
                                                            f"got {method!r}")
    for flag, name in ((verbose, "verbose"), (screening, "screening")):
        if not isinstance(flag, (bool, np.bool_)):
            raise ArgumentTypeError(f"{MODULE}:invalid{name.capitalize()}", f"{name} must be True or False, "
                                                                            f"got {describe(flag)}")
    lambda_max = _core.lambda_max(A, Y, q)
    if path_length is not None:
        K = read_real(path_length, MODULE, "path_length")
        if not (K == int(K) and 1 <= K <= LONGEST_PATH) if math.isfinite(K) else True:
            raise ArgumentValueError(f"{MODULE}:invalidPath_length",
                                     f"path_length must be an integer from 1 to {LONGEST_PATH}, got {format_number(K)}")
        if not scalar:
            raise ArgumentValueError(f"{MODULE}:invalidPath_length", "path_length needs a number lam, the path's "
                                                                     "last penalty")
        K = int(K)
        last = lambdas[0]
        # As the Octave module spaces them: pow of the ratio, in the same grouping.
        lambdas = np.full(K, last)
        if lambda_max > 0:
            for k in range(K - 1):
                lambdas[k] = lambda_max * math.pow(last / lambda_max, k / (K - 1))
    K = lambdas.size
    if d * T * K >= SIZE_LIMIT:
        raise ArgumentValueError(f"{MODULE}:tooLarge", "the path's B (K x d x T) must have fewer than 2^31 elements")

    B = np.zeros((d, T, K), order="F")
    status, message, records, reports, chosen = _core.solve_multitask(
        B, A, Y, lambdas, q, tolerance, int(iterations), METHODS.index(method.lower()), bool(screening),
        bool(verbose), B0)
    for _row, text in reports:
        warnings.warn(text, ConvergenceWarning, stacklevel=2)
    if status == 2:
        raise OutOfMemory(f"{MODULE}:outOfMemory", "out of memory for the solver's working copies")
    if status == 4:
        raise ArgumentValueError(f"{MODULE}:failed", message)
    if status == 5:
        raise KeyboardInterrupt
    infos = [MultitaskInfo(*record, lam=float(value), lambda_max=lambda_max, method=chosen)
             for record, value in zip(records, lambdas)]
    for info in infos:
        if not info.converged:
            warnings.warn(f"{MODULE}: the solve for lambda = {info.lam:.6g} ended before its gap met the tolerance: "
                          f"{info.reason} (gap {info.gap:.3g}, objective {info.objective:.6g})", ConvergenceWarning,
                          stacklevel=2)
    B = B.transpose(2, 0, 1)
    if one_task:
        B = B[:, :, 0]
    if scalar and path_length is None:
        B, infos = B[0], infos[0]
    return (B, infos) if return_info else B
