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
from ._arguments import read_matrix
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
        raise ArgumentValueError("normprox:invalidOut", f"out must have V's shape {np.shape(V)}, got {out.shape}")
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


def _octave_stack(value):
    """A (K, p, p) stack as the p x (p*K) layout the check reads (block t in
    columns t*p to (t+1)*p); anything else as it is, for the check to judge."""
    if isinstance(value, np.ndarray) and value.ndim == 3:
        K, p = value.shape[0], value.shape[1]
        return value.transpose(1, 2, 0).reshape(p, p * K, order="F")
    return value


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
    S : array-like of real numbers (converted to float64 where it is not), shape
        (p, p*K) (block t in columns t*p to (t+1)*p, as in Octave) or (K, p, p)
        (block t at S[t])
    Lambda : real number (every entry of every block) or real array of S's shape;
        the entries on and above each block's diagonal non-negative
    Mask : bool or real array of S's shape; block t covers entry (r, c)
        where its mask is true or above zero
    X : real array, shape (p, p): the current point, its upper triangle read
    W : real array of S's shape: the blocks of the quadratic model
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
    D, *record = _core.quadsweep(_octave_stack(S), _octave_stack(Lambda), _octave_stack(Mask), tol, sweeps, X,
                                 _octave_stack(W), seed)
    return (D, QuadsweepInfo(*record)) if return_info else D
