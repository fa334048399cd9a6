"""sparse_inverse_covariance: the l1-penalised Gaussian log-likelihood over one
or several data sets, by proximal Newton with quadsweep's coordinate update."""

import dataclasses

import numpy as np

from . import _core
from ._arguments import SIZE_LIMIT, describe, format_number, is_real_number, read_float_array, read_real
from ._errors import ArgumentTypeError, ArgumentValueError, OutOfMemory

MODULE = "sparse_inverse_covariance"
# Relative asymmetry accepted in S, Lambda and X0 (rounding of a covariance
# computed entry by entry); only the upper triangles are read.
ASYMMETRY_TOLERANCE = 1e-10


@dataclasses.dataclass(frozen=True)
class CovarianceInfo:
    """How one solve ended (one per penalty of a path)."""

    converged: bool
    reason: str  # optimal, zeroDirection, iterationLimit, noDecrease or unbounded
    message: str
    iterations: int  # the most Newton steps over the components
    optimality: float  # relative: the largest minimum-norm subgradient over the largest weight
    objective: float
    duality_gap: float  # an upper bound on the objective's distance to its minimum
    components: int
    isolated: int  # components of one variable, solved in closed form


def _refuse(name, message, kind=ArgumentValueError, option=False):
    identifier = f"{MODULE}:invalid{name[0].upper()}{name[1:]}"
    return kind(identifier, f"{'option ' if option else ''}{name} {message}")


def _symmetric(blocks):
    """Each p x p block's upper triangle mirrors its lower one within the tolerance."""
    upper = np.triu(np.ones(blocks.shape[-2:], dtype=bool))
    values = blocks[..., upper]
    mirrored = np.swapaxes(blocks, -1, -2)[..., upper]
    largest = np.max(np.abs(values), axis=-1, initial=0.0)
    return bool(np.all(np.max(np.abs(values - mirrored), axis=-1, initial=0.0) <= ASYMMETRY_TOLERANCE * largest))


def _read_flag(value, name):
    if isinstance(value, (bool, np.bool_)) or (is_real_number(value) and float(value) in (0.0, 1.0)):
        return bool(value)
    raise _refuse(name, f"must be True or False, got {describe(value)}", ArgumentTypeError)


def _read_count(value, name, maximum, minimum=0):
    number = read_real(value, MODULE, name)
    if not (np.isfinite(number) and number == int(number) and minimum <= number <= maximum):
        raise _refuse(name, f"must be an integer from {minimum} to {maximum}, got {format_number(number)}")
    return int(number)


def _read_sweeps(sweeps):
    """(first, growth, most): the most sweeps per direction, or all three."""
    default = (1, 2, 1000)
    if sweeps is None:
        return default
    values = [sweeps] if is_real_number(sweeps) else list(np.asarray(sweeps).reshape(-1))
    valid = len(values) in (1, 3) and all(is_real_number(v) and 0 <= v <= 1e6 and v == int(v) for v in values)
    if valid and len(values) == 1:
        most = int(values[0])
        return (min(default[0], most), default[1], most) if most >= 1 else None
    if valid and values[0] >= 1 and values[2] >= values[0]:
        return tuple(int(v) for v in values)
    raise _refuse("sweeps", "must be the most sweeps per direction, or (first, growth, most) with "
                            f"1 <= first <= most (integers up to 1e6), got {sweeps!r}")


def sparse_inverse_covariance(S, Lambda, *, penalize_diagonal=True, tolerance=1e-8, max_iterations=100, X0=None,
                              W0=None, sweeps=None, verbose=False, seed=0, threads=1, observed=None, weights=None,
                              screen=True, return_info=False):
    """Minimises sum_t w_t [tr(S_t X[O_t]) - log det X[O_t]] + sum_ij Lambda_ij |X_ij|.

    Parameters
    ----------
    S : float64 array (p, p), or (K, p, p) or a list of K (p, p) arrays for K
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
    threads : components solved at the same time (1 to 1024).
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
    if isinstance(S, (list, tuple)):
        if not S:
            raise _refuse("S", "must hold at least one matrix, got an empty list")
        for t, block in enumerate(S):
            if not (isinstance(block, np.ndarray) and block.dtype == np.float64 and block.ndim == 2
                    and block.shape == S[0].shape and block.shape[0] == block.shape[1]):
                raise _refuse("S", f"must be a list of float64 p x p matrices of one size; item {t} is "
                                   f"{describe(block)}", ArgumentTypeError)
        S = np.stack(S)
    if not isinstance(S, np.ndarray) or S.dtype != np.float64:
        raise _refuse("S", f"must be a float64 numpy array, got {describe(S)}", ArgumentTypeError)
    if S.ndim not in (2, 3) or S.shape[-1] != S.shape[-2]:
        raise _refuse("S", f"must be a p x p matrix or a (K, p, p) stack, got shape {S.shape}")
    K = S.shape[0] if S.ndim == 3 else 1
    p = S.shape[-1]
    if K == 0 or p * p * K >= SIZE_LIMIT:
        raise ArgumentValueError(f"{MODULE}:tooLarge", "S must have at least one slice and fewer than 2^31 elements, "
                                                       f"got shape {S.shape}")
    blocks = S.reshape(K, p, p)

    scalar_path = is_real_number(Lambda) and not isinstance(Lambda, np.ndarray)
    penalties = np.full(1, float(Lambda)) if scalar_path else read_float_array(Lambda, f"{MODULE}:invalidLambda",
                                                                               "Lambda")
    path = penalties.ndim == 1 or scalar_path
    if not (path and penalties.size > 0) and penalties.shape != (p, p):
        raise _refuse("Lambda", "must be a non-negative scalar, a decreasing vector of them or a p x p matrix, "
                                f"got shape {penalties.shape}")
    bad = ~(np.isfinite(penalties) & (penalties >= 0))
    if bad.any():
        raise _refuse("Lambda", f"must be finite and non-negative, got {format_number(penalties[bad][0])}")
    if path and np.any(np.diff(penalties) > 0):
        raise _refuse("Lambda", "must decrease along a path")
    if not path and not _symmetric(penalties):
        raise _refuse("Lambda", "must be symmetric")

    penalize_diagonal = _read_flag(penalize_diagonal, "penalize_diagonal")
    tolerance = read_real(tolerance, MODULE, "tolerance")
    if not tolerance >= 0:
        raise _refuse("tolerance", f"must be non-negative, got {format_number(tolerance)}")
    options = dict(tolerance=tolerance, max_iterations=_read_count(max_iterations, "max_iterations", 2**31 - 1),
                   sweeps=_read_sweeps(sweeps), verbose=_read_flag(verbose, "verbose"),
                   seed=_read_count(seed, "seed", 2**32 - 1), threads=_read_count(threads, "threads", 1024, 1),
                   screen=_read_flag(screen, "screen"))
    if options["sweeps"] is None:
        raise _refuse("sweeps", f"must be the most sweeps per direction, at least 1, got {sweeps!r}")
    if X0 is not None:
        read_float_array(X0, f"{MODULE}:invalidX0", "X0")
        if X0.shape != (p, p):
            raise _refuse("X0", f"must be p x p = {p} x {p}, got shape {X0.shape}")
        if not (np.all(np.isfinite(X0)) and _symmetric(X0)):
            raise _refuse("X0", "must be finite and symmetric")
    if W0 is not None:
        if X0 is None:
            raise _refuse("W0", "needs X0, whose inverse it is")
        read_float_array(W0, f"{MODULE}:invalidW0", "W0")
        if W0.size != p * p * K or W0.shape[-2:] != (p, p):
            raise _refuse("W0", f"must have W's shape, {(K, p, p) if K > 1 else (p, p)}, got {W0.shape}")
        W0 = np.asfortranarray(W0.reshape(K, p, p).transpose(1, 2, 0))
    observed_bytes = None
    seen = np.ones((K, p), dtype=bool)
    if observed is not None:
        if not isinstance(observed, np.ndarray) or observed.shape != (K, p) or observed.dtype.kind not in "bf":
            raise _refuse("observed", f"must be a (K, p) = ({K}, {p}) bool array, got {describe(observed)}")
        if observed.dtype.kind == "f" and not np.all((observed == 0) | (observed == 1)):
            raise _refuse("observed", "must hold only 0 and 1")
        seen = observed.astype(bool)
        unseen = np.flatnonzero(~seen.any(axis=0))
        if unseen.size:
            raise _refuse("observed", f"must observe every variable; variable {unseen[0]} is in no data set")
        observed_bytes = np.asfortranarray(seen.T.astype(np.uint8))
    set_weights = None
    if weights is not None:
        try:
            set_weights = np.asarray(weights, dtype=np.float64)
        except (TypeError, ValueError):
            raise _refuse("weights", f"must be K = {K} real numbers, got {describe(weights)}", ArgumentTypeError) \
                from None
        if set_weights.shape != (K,):
            raise _refuse("weights", f"must hold K = {K} weights, one per data set, got shape {set_weights.shape}")
        set_weights = np.ascontiguousarray(set_weights)
        if not _core.valid_weights(set_weights):
            raise _refuse("weights", "must hold finite, non-negative values")
    for t in range(K):
        both = np.outer(seen[t], seen[t])
        block = np.where(both, blocks[t], 0.0)
        if not np.all(np.isfinite(block)):
            raise _refuse("S", "must be finite where its data set observes both variables")
        if not _symmetric(block):
            raise _refuse("S", "must be symmetric")

    L = penalties.size if path else 1
    X = np.empty((p, p, L), order="F")
    W = np.empty((p, p, K, L), order="F")
    if options["verbose"]:
        print(f"{'comp':>5} {'size':>6} {'iter':>5}  {'objective':>22}  {'optimality':>10}  {'active':>9}  "
              f"{'sweeps':>6}  {'step':>8}  {'seconds':>8}")
    status, message, records = _core.solve_covariance(
        X, W, np.asfortranarray(blocks.transpose(1, 2, 0)), p, K, np.asfortranarray(penalties), path,
        penalize_diagonal, observed_bytes, set_weights, None if X0 is None else np.asfortranarray(X0), W0, options)
    if status == 2:
        raise OutOfMemory(f"{MODULE}:outOfMemory", "out of memory for the solver's work arrays")
    if status == 3:
        raise ArgumentValueError(f"{MODULE}:invalidX0", message)
    if status == 4:
        raise ArgumentValueError(f"{MODULE}:invalidArgument", message)
    if status == 5:
        raise KeyboardInterrupt

    X = X.transpose(2, 0, 1)
    W = W.transpose(3, 2, 0, 1)
    if K == 1:
        W = W[:, 0]
    infos = [CovarianceInfo(*record) for record in records]
    if not path or scalar_path:
        X, W, infos = X[0], W[0], infos[0]
    return (X, W, infos) if return_info else (X, W)
