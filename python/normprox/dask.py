"""normprox on Dask arrays whose rows are spread over chunks (and machines).

The shrinkage of a row needs only that row, so for q = 1, q = 2 and general q
a block of rows maps to its result with no communication: ``normprox(V, rho,
q)`` is a ``map_blocks`` of the in-memory call over V's row blocks, with rho's
values cut to the same blocks.

The max-norm rule (q >= 1e6) starts each row's search from the multiplier the
row before it ended with. The start changes the path of the search, and so
the last bits of the result, so by default each row block starts from the
multiplier the block before it ended with: the blocks run one after another
(on whichever workers hold them, handing on one number) and the result has
the bits of the in-memory call on the whole of V. ``carry_multiplier=False``
starts every block from 0 instead, so that the blocks run in parallel; each
row is then still its own exact shrinkage, with the bits of the in-memory call
on its block.
"""

import numpy as np

from . import _core
from . import _warn_reports
from . import normprox as _normprox
from ._arguments import describe
from ._errors import ArgumentTypeError


def _shrink_block(block, rho, q, method):
    # A block cut from an F-ordered array is neither C- nor F-contiguous.
    if not (block.flags.c_contiguous or block.flags.f_contiguous):
        block = np.ascontiguousarray(block)
    return _normprox(block, rho, q, method=method)


def _shrink_max_norm_block(block, rho, multiplier):
    """A row block by the max norm from the carried multiplier: (result, the
    multiplier its last row ended with)."""
    out, reports, multiplier, error = _core.shrink_max_norm_rows(block, rho, multiplier)
    _warn_reports(reports, stacklevel=2)
    if error is not None:
        raise error
    return out, multiplier


def normprox(V, rho, q, *, method="default", carry_multiplier=True):
    """``normprox.normprox(V, rho, q, method=method)`` for a 2-D float64 dask
    array V, one thread per block (the scheduler spreads the blocks).

    V may be chunked along rows in any way; its columns are brought into one
    chunk (rechunked when they are not), since a row is shrunk whole. rho is a
    real number or M values (a numpy or dask array of shape (M,), (M, 1) or
    (1, M)), cut into V's row chunks. Returns a lazy dask array with V's row
    chunks, whose blocks are computed where the scheduler runs them and have
    the bits of the in-memory call on the whole of V (for the max norm see
    the module's notes and ``carry_multiplier``). Convergence warnings are
    raised on the worker that computes the block.
    """
    import dask.array as da
    from dask import delayed

    if not isinstance(V, da.Array):
        raise ArgumentTypeError("normprox:invalidV", f"V must be a dask array, got {describe(V)}")
    # The in-memory call's check, on the shapes: V and rho are not in memory.
    rho_given = rho.shape if isinstance(rho, da.Array) else rho
    _core.check_normprox(V.shape if V.dtype.kind in "iuf" else np.empty((0, 0), V.dtype), rho_given, q,
                         dict(method=method))
    V = V.astype(np.float64)
    if len(V.chunks[1]) > 1:
        V = V.rechunk({1: -1})
    M, N = V.shape

    if (rho.size if isinstance(rho, da.Array) else np.size(rho)) == 1:
        rho = np.asarray(rho, dtype=np.float64).reshape(1)  # one value for every row of every block
        row_blocks = [rho] * len(V.chunks[0])
    else:
        rho = da.asarray(rho).astype(np.float64).reshape(M).rechunk((V.chunks[0],))
        row_blocks = None

    if not _core.carries_multiplier(float(q)) or not carry_multiplier:
        if row_blocks is not None:
            return V.map_blocks(_shrink_block, float(row_blocks[0][0]), q, method, dtype=np.float64)
        return da.map_blocks(_shrink_block, V, rho[:, None], q, method, dtype=np.float64)

    thresholds = row_blocks if row_blocks is not None else rho.to_delayed()
    multiplier = 0.0
    pieces = []
    for rows, block, threshold in zip(V.chunks[0], V.to_delayed()[:, 0], thresholds):
        shrunk, multiplier = delayed(_shrink_max_norm_block, nout=2, pure=True)(block, threshold, multiplier)
        pieces.append(da.from_delayed(shrunk, shape=(rows, N), dtype=np.float64))
    return da.concatenate(pieces, axis=0)
