"""normprox.quadsweep through the installed package: the Octave module's bits
in both stack forms and memory orders, the seed, threads and the error table."""

import concurrent.futures

import numpy as np
import pytest

import normprox
from conftest import assert_same_bits, load_octave_cases

QUADSWEEP_CASES = [(name, arrays) for kind, name, arrays in load_octave_cases() if kind == "quadsweep"]


def as_blocks(stack, p):
    """A p x (p*K) stack as the (K, p, p) array of its blocks."""
    return stack.reshape(p, p, -1, order="F").transpose(2, 0, 1)


def call_case(case, *, form, order, info=False):
    p = case["X"].shape[0]

    def shaped(stack):
        if stack.size == 1:
            return float(stack[0, 0])
        array = as_blocks(stack, p) if form == "blocks" else stack
        return np.asarray(array, order=order)

    return normprox.quadsweep(shaped(case["S"]), shaped(case["Lambda"]), shaped(case["Mask"]) > 0,
                              np.asarray(case["X"], order=order), shaped(case["W"]),
                              sweeps=int(case["sweeps"][0, 0]), seed=int(case["seed"][0, 0]), return_info=info)


@pytest.mark.parametrize("form, order", [("octave", "F"), ("octave", "C"), ("blocks", "C"), ("blocks", "F")])
@pytest.mark.parametrize("name, case", QUADSWEEP_CASES, ids=[name for name, _ in QUADSWEEP_CASES])
def test_octave_bits_and_record(name, case, form, order):
    D, info = call_case(case, form=form, order=order, info=True)
    assert_same_bits(D, case["D"])
    sweeps, stopped, active, change = case["record"][0]
    assert (info.sweeps, info.stopped_by_test, info.active_set_size) == (sweeps, bool(stopped), active)
    assert_same_bits(np.array(info.relative_change), np.array(change))


def test_float_mask_and_seed():
    _, case = QUADSWEEP_CASES[-1]
    D = call_case(case, form="octave", order="F")
    # A float mask counts its values above zero, as the module does: NaN and -0 do not cover.
    mask = np.where(case["Mask"] > 0, 0.5, np.where(np.arange(case["Mask"].size).reshape(case["Mask"].shape) % 2,
                                                    np.nan, -0.0))
    again = normprox.quadsweep(case["S"], case["Lambda"], mask, case["X"], case["W"],
                               sweeps=int(case["sweeps"][0, 0]), seed=7, tol=1e-4)
    assert_same_bits(again, D)
    unseeded = [normprox.quadsweep(case["S"], case["Lambda"], mask, case["X"], case["W"]) for _ in range(2)]
    assert all(np.all(np.tril(d, -1) == 0) for d in unseeded)


def test_threads_keep_their_seeded_sequences():
    _, case = QUADSWEEP_CASES[-1]
    expected = call_case(case, form="octave", order="F")
    with concurrent.futures.ThreadPoolExecutor(max_workers=6) as pool:
        results = list(pool.map(lambda _: call_case(case, form="blocks", order="C"), range(24)))
    for result in results:
        assert_same_bits(result, expected)


p, K = 3, 2
S = np.tile(np.eye(p), K)
X = np.eye(p)
call = lambda **changes: normprox.quadsweep(**{**dict(S=S, Lambda=0.1, Mask=np.ones((p, p * K), bool), X=X, W=S),
                                               **changes})
negative = np.full((p, p * K), 0.1)
negative[1, 4] = -1.0  # block 1, entry (1, 1)
lower_negative = np.full((p, p * K), 0.1)
lower_negative[2, 0] = -1.0  # below the diagonal: not read
ERRORS = [
    (dict(S="S"), TypeError, "quadsweep:invalidS", "got a str"),
    (dict(S=np.ones((3, 2))), ValueError, "quadsweep:sTooNarrow", "at least p = 3 columns"),
    (dict(Lambda="0.1"), TypeError, "quadsweep:invalidLambda", "got a str"),
    (dict(Lambda=np.ones(17)), ValueError, "quadsweep:lambdaTooShort", "p^2*K = 18"),
    (dict(Lambda=np.ones(19)), ValueError, "quadsweep:lambdaTooLong", "got 19"),
    (dict(Lambda=-0.5), ValueError, "quadsweep:negativeLambda", "got -0.5"),
    (dict(Lambda=float("nan")), ValueError, "quadsweep:nanLambda", "got NaN"),
    (dict(Lambda=negative), ValueError, "quadsweep:negativeLambda", "at (1, 1) of block 1"),
    (dict(Lambda=lower_negative), None, None, None),
    (dict(Mask=np.ones((p, p * K), np.complex128)), TypeError, "quadsweep:invalidMask", "double or logical"),
    (dict(Mask=np.ones(17, bool)), ValueError, "quadsweep:maskTooShort", "got 17"),
    (dict(W=np.ones((p, p * K + 3))), ValueError, "quadsweep:wTooLong", "got 27"),
    (dict(X=np.eye(p, dtype=np.float32)), None, None, None),
    (dict(Mask=np.ones((p, p * K), np.int32)), None, None, None),
    (dict(X=np.eye(2)), ValueError, "quadsweep:xTooShort", "p x p = 3 x 3"),
    (dict(X=np.ones((3, 4))), ValueError, "quadsweep:xWrongSize", "(3, 4)"),
    (dict(sweeps=0.5), ValueError, "quadsweep:invalidSweeps", "a tolerance in the sweeps slot?"),
    (dict(sweeps=-1), ValueError, "quadsweep:invalidSweeps", "got -1"),
    (dict(sweeps="3"), TypeError, "quadsweep:invalidSweeps", "real numeric scalar"),
    (dict(seed=-1), ValueError, "quadsweep:invalidSeed", "from 0 to 4294967295"),
    (dict(seed=2.5), ValueError, "quadsweep:invalidSeed", "got 2.5"),
    (dict(seed=2**32), ValueError, "quadsweep:invalidSeed", "got 4294967296"),
    (dict(tol="1e-4"), TypeError, "quadsweep:invalidTol", "tol must be"),
    (dict(sweeps=2.9, seed=np.uint32(4294967295), tol=np.float32(1e-3)), None, None, None),
]


@pytest.mark.parametrize("changes, error, identifier, text", ERRORS)
def test_error_table(changes, error, identifier, text):
    if error is None:
        assert call(**changes).shape == (p, p)
        return
    with pytest.raises(error) as caught:
        call(**changes)
    assert caught.value.identifier == identifier
    assert text in str(caught.value)


def test_no_sweeps_and_no_blocks():
    assert not call(sweeps=0).any()
    assert normprox.quadsweep(np.empty((0, 0)), 0.1, np.empty((0, 0)), np.empty((0, 0)), np.empty((0, 0))).shape == (0, 0)
