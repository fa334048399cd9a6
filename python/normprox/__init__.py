"""Exact kernels and solvers for l1-type regularised optimisation, on numpy.

- ``normprox(V, rho, q)``: row i of the result minimises
  1/2 ||x - v_i||^2 + rho_i ||x||_q.
- ``quadsweep(S, Lambda, Mask, X, W)``: the Newton direction of a sparse
  inverse-covariance problem over K masked blocks, by randomised coordinate
  descent.
- ``sparse_inverse_covariance(S, Lambda)``: the l1-penalised Gaussian
  log-likelihood over one or several data sets, by proximal Newton.
- ``multitask_regression(A, Y, lam, q)``: row-sparse multi-task weights.
- ``SparseInverseCovariance``, ``MultiTaskRegression``: scikit-learn
  estimators over the solvers; ``normprox.dask``: rows on a Dask cluster.
- ``SparseInverseCovarianceCV``, ``MultiTaskRegressionCV``,
  ``information_criterion``, ``stability_selection``: the penalty chosen by
  cross-validation, BIC/EBIC or StARS (``normprox.selection``).

Each gives the same bits as the Octave module for the same inputs. Bad
arguments raise ``ArgumentTypeError`` (a ``TypeError``) or
``ArgumentValueError`` (a ``ValueError``) with the Octave module's identifier
in ``identifier``; an iterative rule that runs out of iterations warns with
``ConvergenceWarning`` and the text the Octave console prints.
"""

import dataclasses
import warnings

import numpy as np

from . import _core
from ._arguments import (SIZE_LIMIT, describe, format_number, is_real_number, read_float_array, read_matrix,
                         read_real)
from ._core import rule_for
from ._covariance import CovarianceInfo, sparse_inverse_covariance
from ._multitask import MultitaskInfo, multitask_regression
from ._errors import ArgumentTypeError, ArgumentValueError, ConvergenceWarning, NormproxError, OutOfMemory

__all__ = ["normprox", "quadsweep", "sparse_inverse_covariance", "multitask_regression", "rule_for",
           "NormproxInfo", "QuadsweepInfo", "CovarianceInfo", "MultitaskInfo", "ConvergenceWarning", "NormproxError", "ArgumentTypeError",
           "ArgumentValueError", "OutOfMemory"]
try:
    from .estimators import MultiTaskRegression, SparseInverseCovariance
    from .selection import (KFold, MultiTaskRegressionCV, SparseInverseCovarianceCV, information_criterion,
                            stability_selection)

    __all__ += ["SparseInverseCovariance", "MultiTaskRegression", "SparseInverseCovarianceCV",
                "MultiTaskRegressionCV", "KFold", "information_criterion", "stability_selection"]
except ImportError:  # scikit-learn is optional
    pass
__version__ = _core.__version__


def _warn_reports(reports, stacklevel):
    """One ConvergenceWarning per row that reported, with the console's text."""
    for _row, text in reports:
        warnings.warn(text, ConvergenceWarning, stacklevel=stacklevel + 1)


_DEFAULTS = _core.normprox_defaults


@dataclasses.dataclass(frozen=True)
class NormproxInfo:
    """What happened to each row of a normprox call (arrays of M entries)."""

    rule: np.ndarray  # "soft", "euclidean", "maxnorm", "general" or "accurate"
    multiplier: np.ndarray  # an iterative rule's final multiplier; NaN for q = 1 and 2
    outer_steps: np.ndarray  # iterations on the multiplier (max norm, general q)
    inner_steps: np.ndarray  # element updates (general q)
    converged: np.ndarray  # False where the row's rule reported a failure
    mended: np.ndarray  # True where the default rule's result was wrong and the accurate rule's replaced it
    unconverged: int  # rows that did not converge


def _read_out(out, V):
    """The array the result goes into (a keyword of Python's own): V's shape,
    float64, contiguous, writeable, and V itself or not overlapping it."""
    read_matrix(out, "normprox:invalidOut", "out")
    if out.shape != np.shape(V):
        raise ArgumentValueError("normprox:invalidOut", f"out must have V's shape {V.shape}, got {out.shape}")
    if not out.flags.writeable:
        raise ArgumentValueError("normprox:invalidOut", "out must be writeable")
    if np.may_share_memory(out, V) and not (out.__array_interface__["data"][0] == V.__array_interface__["data"][0]
                                            and out.strides == V.strides and V.dtype == np.float64):
        raise ArgumentValueError("normprox:invalidOut", "out must be V itself or not overlap V")
    return out


def normprox(V, rho, q, *, threads=_DEFAULTS["threads"], method=_DEFAULTS["method"], out=None, return_info=False):
    """Shrinks every row of V by the q-norm: row i of the result minimises
    1/2 ||x - V[i]||^2 + rho_i ||x||_q.

    Parameters
    ----------
    V : array-like of real numbers, shape (M, N)
        A float64 array that is C- or F-contiguous is read where it lies, in
        either memory order, without a copy; any other is converted to
        float64 (a copy, in C order unless it is F-contiguous).
    rho : real number, or array-like of M real numbers (shape (M,), (M, 1) or (1, M))
        The thresholds, one for every row or one per row; each non-negative.
    q : real number, at least 1
        q == 1 soft thresholding, q == 2 Euclidean shrinkage, q >= 1e6 (inf
        included) the maximum norm, any other q the general rule.
    threads : 1 (the calling thread alone), n >= 2 threads on fixed blocks of
        rows, or 0 (one per core). Every rule but the maximum norm gives the
        bits of one thread; the maximum norm, which starts each row from the
        multiplier the row before it ended with, starts every block from 0 on
        2 or more threads, the same bits for every n >= 2.
    method : "default", or "accurate" for the general-q rows to full double
        accuracy. The default rule's result is certified row by row: it is
        kept, to the bit, where the residual of the row's optimality
        conditions (or else the accurate rule's solution) shows it within
        1e-7 * max|V[i]| of the minimiser, and replaced by the accurate
        rule's result where it is not, or where it is not finite for finite
        data (``info.mended``). So every finite row is within 1e-7 of its
        largest magnitude. Ask for "accurate" when that is not enough: for
        small elements of a row, whose error the bound measures against the
        largest one, or for a solver that is to reach a relative duality gap
        near 1e-7 or below; it is also 10 to 45 times faster, but its bits
        are not the default rule's.
    out : ndarray of float64, shape (M, N), optional
        Where the result goes (V itself for an in-place call); C- or
        F-contiguous, writeable, not overlapping V otherwise. Without it the
        result is a new float64 array in V's memory order.

    return_info : also return a NormproxInfo.

    Returns
    -------
    ndarray of float64, shape (M, N): ``out`` when given; with return_info,
    ``(X, info)``.

    The GIL is released while the rows are shrunk; Ctrl-C stops the call with
    KeyboardInterrupt (the rows in ``out`` are then unspecified). A row whose iterative rule
    runs out of iterations gives a ConvergenceWarning with the console's text;
    the call carries on. Raises ArgumentTypeError / ArgumentValueError for a
    bad argument, ArgumentValueError ``normprox:negativeRho`` for a negative
    threshold (the rows before it are then already in ``out``) and OutOfMemory
    when the row scratch cannot be had.
    """
    if out is not None:
        _read_out(out, V)
    out, reports, outcomes, unconverged, error = _core.normprox(V, rho, q, dict(threads=threads, method=method), out,
                                                                bool(return_info))
    _warn_reports(reports, stacklevel=2)
    if error is not None:
        raise error
    if not return_info:
        return out
    return out, NormproxInfo(*outcomes, unconverged)


# The sweep count of a call that gives none, and the largest seed (srand's unsigned int).
_DEFAULT_SWEEPS = 3
_LARGEST_SEED = 4294967295


def _read_stack(value, name, identifier, p, K, *, allow_bool=False):
    """A stack of K blocks p x p, as S is given, F-ordered as the kernel reads
    it: shape (p, p*K) as in Octave, block t in columns t*p to (t+1)*p, or shape
    (K, p, p), block t at [t]."""
    if not isinstance(value, np.ndarray) or not (value.dtype == np.float64 or (allow_bool and value.dtype == bool)):
        kind = "float64 or bool" if allow_bool else "float64"
        raise ArgumentTypeError(identifier, f"{name} must be a {kind} numpy array, got {describe(value)}")
    if value.ndim == 3:
        value = value.transpose(1, 2, 0).reshape(p, -1, order="F") if value.shape == (K, p, p) else value
    if value.shape != (p, p * K):
        raise ArgumentValueError(identifier, f"{name} must have shape ({p}, {p * K}) or ({K}, {p}, {p}), "
                                             f"got {value.shape}")
    return np.asfortranarray(value)


def _count_error(value, name, p, K, too_short, too_long):
    """Refuses a stack that does not hold p^2*K values, as the Octave module does."""
    required = p * p * K
    if isinstance(value, np.ndarray) and value.size != required:
        raise ArgumentValueError(too_short if value.size < required else too_long,
                                 f"{name} must hold p^2*K = {required} values, got {value.size}")


def _read_count(value, name, maximum):
    """An integer value from 0 to `maximum`, of any real numeric type."""
    number = read_real(value, "quadsweep", name)
    if not (np.isfinite(number) and number == int(number) and 0 <= number <= maximum):
        raise ArgumentValueError(f"quadsweep:invalid{name.capitalize()}",
                                 f"{name} must be an integer from 0 to {maximum}, got {format_number(number)}")
    return int(number)


def _read_sweeps(sweeps):
    """The sweep count: truncated toward zero; a value strictly between 0 and 1
    is refused, being almost surely a tolerance in the sweeps slot."""
    if sweeps is None:
        return _DEFAULT_SWEEPS
    count = read_real(sweeps, "quadsweep", "sweeps")
    if not (count == 0.0 or 1.0 <= count < 2.0**31):
        hint = " (a tolerance in the sweeps slot?)" if 0.0 < count < 1.0 else ""
        raise ArgumentValueError("quadsweep:invalidSweeps",
                                 "sweeps must be 0 or a count from 1 to below 2^31 (truncated toward zero), "
                                 f"got {format_number(count)}{hint}")
    return int(count)


def _check_lambda_values(Lambda, p, K, scalar):
    """Refuses a negative or NaN weight among the entries read: those on and
    above the diagonal of every block."""
    if scalar:
        value = Lambda[0, 0]
        if not value >= 0.0:
            raise ArgumentValueError("quadsweep:nanLambda" if np.isnan(value) else "quadsweep:negativeLambda",
                                     f"Lambda must be non-negative and not NaN, got {format_number(value)}")
        return
    blocks = Lambda.reshape(p, p, K, order="F")
    upper = np.triu(np.ones((p, p), dtype=bool))[:, :, None]
    bad = upper & ~(blocks >= 0.0)
    if bad.any():
        r, c, t = np.argwhere(bad.transpose(2, 1, 0))[0][::-1]  # the first in the module's order
        value = blocks[r, c, t]
        raise ArgumentValueError("quadsweep:nanLambda" if np.isnan(value) else "quadsweep:negativeLambda",
                                 f"Lambda must be non-negative and not NaN, got {format_number(value)} at "
                                 f"({r}, {c}) of block {t}")


@dataclasses.dataclass(frozen=True)
class QuadsweepInfo:
    """What a quadsweep call did."""

    sweeps: int  # sweeps run
    stopped_by_test: bool  # the stop test ended the last sweep
    active_set_size: int  # entries in the active set
    relative_change: float  # the last sweep's change over the l1 norm of D; NaN when no sweep ran


def quadsweep(S, Lambda, Mask, X, W, *, sweeps=None, seed=None, tol=None, return_info=False):
    """The coordinate-descent direction D for the p x p point X over K blocks.

    Parameters
    ----------
    S : float64 array, shape (p, p*K) (block t in columns t*p to (t+1)*p, as
        in Octave) or (K, p, p) (block t at S[t])
    Lambda : real number (every entry of every block) or float64 array of S's shape;
        the entries on and above each block's diagonal non-negative
    Mask : bool or float64 array of S's shape; block t covers entry (r, c)
        where its mask is true or above zero
    X : float64 array, shape (p, p): the current point, its upper triangle read
    W : float64 array of S's shape: the blocks of the quadratic model
    sweeps : count, default 3; 0 gives D = 0
    seed : integer from 0 to 2^32 - 1, optional: seeds the C library's
        generator for the same bits on every run; without it the call continues
        the process's sequence
    tol : real number, optional, accepted as the Octave module does; it has no
        effect on the direction
    return_info : also return a QuadsweepInfo

    Returns
    -------
    D : float64 array, shape (p, p), F-ordered: the direction's upper triangle
        (``np.triu(D) + np.triu(D, 1).T`` is the whole of it); with
        return_info, ``(D, info)``.

    Other arrays than X may be copied into the column-major layout the kernel
    reads. The GIL is released while the direction is computed; calls on
    several threads take the generator in turn. Ctrl-C stops the call before
    its next sweep with KeyboardInterrupt.
    """
    if not isinstance(S, np.ndarray) or S.dtype != np.float64:
        raise ArgumentTypeError("quadsweep:invalidS", f"S must be a float64 numpy array, got {describe(S)}")
    if S.ndim == 3:
        K, p = S.shape[0], S.shape[1]
    elif S.ndim == 2:
        p = S.shape[0]
        K = S.shape[1] // p if p else 0
    else:
        raise ArgumentValueError("quadsweep:invalidS", f"S must be 2-D (p, p*K) or 3-D (K, p, p), got shape {S.shape}")
    if p and (p * p > SIZE_LIMIT or p * p * K > SIZE_LIMIT):
        raise ArgumentValueError("quadsweep:tooLarge", f"p^2 and p^2*K must not exceed 2^31, got p = {p} and K = {K}")
    if p and K == 0:
        raise ArgumentValueError("quadsweep:sTooNarrow", "S must be p x (p*K) with at least one block, so at least "
                                                         f"p = {p} columns, got {S.shape}")

    scalar_lambda = is_real_number(Lambda) and not isinstance(Lambda, np.ndarray)
    if scalar_lambda:
        Lambda = np.full((1, 1), float(Lambda))
    elif isinstance(Lambda, np.ndarray) and Lambda.dtype == np.float64 and Lambda.size == 1:
        scalar_lambda, Lambda = True, Lambda.reshape(1, 1)
    else:
        _count_error(Lambda, "Lambda", p, K, "quadsweep:lambdaTooShort", "quadsweep:lambdaTooLong")
    _count_error(Mask, "Mask", p, K, "quadsweep:maskTooShort", "quadsweep:maskTooLong")
    _count_error(W, "W", p, K, "quadsweep:wTooShort", "quadsweep:wTooLong")
    S = _read_stack(S, "S", "quadsweep:invalidS", p, K)
    if not scalar_lambda:
        Lambda = _read_stack(Lambda, "Lambda", "quadsweep:invalidLambda", p, K)
    Mask = _read_stack(Mask, "Mask", "quadsweep:invalidMask", p, K, allow_bool=True)
    W = _read_stack(W, "W", "quadsweep:invalidW", p, K)
    read_float_array(X, "quadsweep:invalidX", "X")
    if X.shape != (p, p):
        raise ArgumentValueError("quadsweep:xTooShort" if X.size < p * p else "quadsweep:xWrongSize",
                                 f"X must be p x p = {p} x {p}, got shape {X.shape}")
    if tol is not None:
        read_real(tol, "quadsweep", "tol")
    _check_lambda_values(Lambda, p, K, scalar_lambda)
    sweep_count = _read_sweeps(sweeps)
    seed = None if seed is None else _read_count(seed, "seed", _LARGEST_SEED)

    if scalar_lambda and p * p * K > 1:
        Lambda = np.full((p, p * K), Lambda[0, 0], order="F")
    mask_bytes = np.asfortranarray((Mask if Mask.dtype == bool else Mask > 0.0).astype(np.uint8))
    D = np.zeros((p, p), order="F")
    status, *record = _core.compute_direction(D, S, Lambda, W, mask_bytes, np.asfortranarray(X), p, K, sweep_count,
                                              seed)
    if status == 2:
        raise OutOfMemory("quadsweep:outOfMemory",
                          "out of memory for the mask bytes, weights, work blocks or active list")
    if status == 5:
        raise KeyboardInterrupt
    return (D, QuadsweepInfo(*record)) if return_info else D
