"""normprox.normprox through the installed package: the Octave module's bits,
the optimality conditions, memory orders, out=, threads, the error table and
the convergence warnings."""

import concurrent.futures
import warnings

import numpy as np
import pytest
from hypothesis import given, settings
from hypothesis import strategies as st
from hypothesis.extra import numpy as hnp

import normprox
from conftest import assert_optimal, assert_same_bits, formula_matrix, load_octave_cases, press_ctrl_c, sha256_of

NORMPROX_CASES = [(name, arrays) for kind, name, arrays in load_octave_cases() if kind == "normprox"]
OPTION_CASES = [(name, arrays) for kind, name, arrays in load_octave_cases() if kind == "options"]


@pytest.mark.parametrize("order", ["C", "F"])
@pytest.mark.parametrize("name, case", NORMPROX_CASES, ids=[name for name, _ in NORMPROX_CASES])
def test_octave_bits(name, case, order):
    V = np.asarray(case["V"], order=order)
    q = float(case["q"][0, 0])
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", normprox.ConvergenceWarning)
        assert_same_bits(normprox.normprox(V, case["rho"], q), case["X"])
        # In place, and into an array of the other order.
        inplace = V.copy(order=order)
        assert normprox.normprox(inplace, case["rho"], q, out=inplace) is inplace
        assert_same_bits(inplace, case["X"])
        other = np.empty(V.shape, order="F" if order == "C" else "C")
        normprox.normprox(V, case["rho"], q, out=other)
        assert_same_bits(other, case["X"])


@pytest.mark.parametrize("order", ["C", "F"])
@pytest.mark.parametrize("name, case", OPTION_CASES, ids=[name for name, _ in OPTION_CASES])
def test_octave_bits_with_options_and_the_record(name, case, order):
    V = case["V"] if "V" in case else formula_matrix(*(int(n) for n in case["shape"][0]))
    X, info = normprox.normprox(np.asarray(V, order=order), float(case["rho"][0, 0]), float(case["q"][0, 0]),
                                threads=int(case["threads"][0, 0]),
                                method="accurate" if case["accurate"][0, 0] else "default", return_info=True)
    if "X_sha256" in case:
        assert sha256_of(X) == case["X_sha256"]
        assert sha256_of(info.multiplier) == case["multiplier_sha256"]
        return
    assert_same_bits(X, case["X"])
    assert_same_bits(info.multiplier, case["multiplier"].reshape(-1))
    assert info.outer_steps.tolist() == case["outer_steps"].reshape(-1).tolist()
    assert info.inner_steps.tolist() == case["inner_steps"].reshape(-1).tolist()
    assert info.converged.tolist() == (case["converged"].reshape(-1) > 0).tolist()


@pytest.mark.parametrize("name, case", [c for c in NORMPROX_CASES if c[1]["console"]],
                         ids=[name for name, c in NORMPROX_CASES if c["console"]])
def test_reports_are_warnings_with_the_console_text(name, case):
    with pytest.warns(normprox.ConvergenceWarning) as caught:
        normprox.normprox(np.ascontiguousarray(case["V"]), case["rho"], float(case["q"][0, 0]))
    assert "".join(str(w.message) for w in caught) == case["console"]
    assert all(w.filename == __file__ for w in caught)  # raised at the caller's line


def test_convergence_warning_is_scikit_learns():
    sklearn_exceptions = pytest.importorskip("sklearn.exceptions")
    assert issubclass(normprox.ConvergenceWarning, sklearn_exceptions.ConvergenceWarning)


# Magnitudes down to 1e-100 (tiny rows for q > 2 have the test below).
finite = st.one_of(st.just(0.0), st.builds(lambda sign, magnitude: sign * magnitude, st.sampled_from([-1.0, 1.0]),
                                           st.floats(1e-100, 1e3)))
# General q up to 2 (a dominant element above q = 2 has the test below).
rules = st.one_of(st.sampled_from([1.0, 2.0, 1e6, np.inf]), st.floats(1.05, 2.0))


@settings(max_examples=80, deadline=None)
@given(V=hnp.arrays(np.float64, hnp.array_shapes(min_dims=2, max_dims=2, max_side=9), elements=finite),
       rho=st.floats(0.0, 200.0), q=rules, data=st.data())
def test_optimality_and_memory_orders(V, rho, q, data):
    rho = data.draw(st.one_of(st.just(rho), hnp.arrays(np.float64, V.shape[0], elements=st.floats(0.0, 200.0))))
    X = normprox.normprox(V, rho, q)
    # The iterative rules stop at a residual of 1e-8 (the max norm's sum of
    # magnitudes), or a bisection width near 1e-6 relative (general q).
    assert_optimal(X, V, rho, q, tolerance={"maxnorm": 1e-7, "general": 1e-5}.get(normprox.rule_for(q), 1e-12))
    assert_same_bits(normprox.normprox(np.asfortranarray(V), rho, q), X)
    # Each row on its own has its bits in the matrix (the max norm aside,
    # whose search starts from the multiplier of the row before).
    if q < 1e6:
        first = normprox.normprox(V[:1], rho if np.isscalar(rho) else rho[:1], q)
        assert_same_bits(first, X[:1])



@pytest.mark.parametrize("q", [3.0, 4.0])
def test_tiny_rows_above_q_2_are_mended_silently(q):
    """The general rule turns rows of magnitude 1e-200 to 1e-165 NaN above q = 2: the accurate rule mends them."""
    V = np.array([[1e-170, -3e-171], [1e-200, 0.0]])
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        X, info = normprox.normprox(V, 0.0, q, return_info=True)
    assert_same_bits(X, V)
    assert info.mended.tolist() == [True, True] and info.converged.all()


@pytest.mark.parametrize("v, q, expected", [
    # The minimisers to 17 digits, from a 40-digit bisection on the multiplier.
    ([1.0, 9.0], 7.0, [0.99999618539277132, 8.0000004087063235]),
    ([1.0, 1000.0], 4.0, [0.99999999899699399, 999.00000000000075]),
])
def test_dominant_element_above_q_2(v, q, expected):
    """The general rule leaves the dominant element far from its root above q = 2 (7.4 off at q = 4): mended."""
    X, info = normprox.normprox(np.array([v]), 1.0, q, return_info=True)
    np.testing.assert_allclose(X, [expected], rtol=1e-7)
    assert info.mended.tolist() == [True] and info.rule.tolist() == ["accurate"]


# Magnitudes whose squares and scaled values stay normal.
unscaled = finite


@settings(max_examples=30, deadline=None)
@given(V=hnp.arrays(np.float64, (5, 6), elements=unscaled), rho=st.floats(0.0, 100.0),
       q=st.sampled_from([1.0, 2.0]), power=st.integers(-20, 20))
def test_closed_forms_scale_exactly(V, rho, q, power):
    """Scaling V and rho by a power of two scales the closed forms' results by it, to the bit."""
    scale = 2.0**power
    assert_same_bits(normprox.normprox(V * scale, rho * scale, q), normprox.normprox(V, rho, q) * scale)


@pytest.mark.parametrize("q", [1.0, 2.0, 1.5, 3.0, np.inf])
def test_thread_counts(q):
    """Every thread count gives one thread's bits, but for the max norm, whose
    blocks restart the carried multiplier on 2 or more threads: the same bits
    for every count from 2, within the rule's tolerance of one thread's."""
    V = np.random.default_rng(4).uniform(-1, 1, (3000, 30))
    rho = np.linspace(0.1, 3, 3000)
    one = normprox.normprox(V, rho, q)
    several = [normprox.normprox(V, rho, q, threads=n) for n in (2, 3, 8)]
    for result in several:
        assert_same_bits(result, several[0] if q == np.inf else one)
    np.testing.assert_allclose(several[0], one, rtol=0, atol=1e-7)


def test_record_and_accurate_method():
    V = np.array([[1.0, 1000.0], [3.0, -4.0], [np.nan, 1.0]])
    with pytest.warns(normprox.ConvergenceWarning) as caught:
        _, info = normprox.normprox(V, 1.0, 4.0, return_info=True)
    # The first row, which the general rule gets wrong, is mended; a NaN row
    # has no better answer and keeps the rule's.
    assert info.rule.tolist() == ["accurate", "general", "general"]
    assert info.mended.tolist() == [True, False, False]
    assert info.converged.tolist() == [True, True, False] and info.unconverged == len(caught) == 1
    _, soft = normprox.normprox(V[:2], 1.0, 1, return_info=True)
    assert soft.rule.tolist() == ["soft", "soft"] and np.isnan(soft.multiplier).all() and soft.unconverged == 0
    # The accurate method reaches the minimiser to full accuracy.
    X, accurate = normprox.normprox(V[:1], 1.0, 4.0, method="Accurate", return_info=True)
    np.testing.assert_allclose(X, [[0.99999999899699399, 999.00000000000075]], rtol=1e-15)
    assert accurate.rule.tolist() == ["accurate"] and accurate.converged.all() and not accurate.mended.any()


def test_ctrl_c_stops_a_long_call():
    import time

    V = np.random.default_rng(11).uniform(-1, 1, (40000, 50))
    press_ctrl_c(0.2)
    start = time.perf_counter()
    with pytest.raises(KeyboardInterrupt):
        normprox.normprox(V, 0.5, 1.5)
    assert time.perf_counter() - start < 2.0  # the whole call takes about 5 s


def test_threads_each_get_their_bits():
    rng = np.random.default_rng(3)
    calls = [(rng.uniform(-1, 1, (300, 40)), rng.uniform(0, 2, 300), q) for q in (1.0, 2.0, 1.5, 3.0, np.inf) * 4]
    expected = [normprox.normprox(*call) for call in calls]
    with concurrent.futures.ThreadPoolExecutor(max_workers=8) as pool:
        results = list(pool.map(lambda call: normprox.normprox(*call), calls))
    for result, wanted in zip(results, expected):
        assert_same_bits(result, wanted)


V34 = np.arange(12.0).reshape(3, 4)
ERRORS = [
    # (call, error class, identifier, text in the message)
    (lambda: normprox.normprox(V34 + 0j, 1.0, 1), TypeError, "normprox:invalidV", "complex128"),
    (lambda: normprox.normprox(np.arange(4.0), 1.0, 1), TypeError, "normprox:invalidV", "shape (4,)"),
    (lambda: normprox.normprox([["a", "b"]], 1.0, 1), TypeError, "normprox:invalidV", "got a list"),
    (lambda: normprox.normprox(V34, "1", 1), TypeError, "normprox:invalidRho", "rho must be"),
    (lambda: normprox.normprox(V34, True, 1), TypeError, "normprox:invalidRho", "bool"),
    (lambda: normprox.normprox(V34, np.ones(2), 1), ValueError, "normprox:rhoTooShort", "M = 3"),
    (lambda: normprox.normprox(V34, np.ones(4), 1), ValueError, "normprox:rhoTooLong", "got 4"),
    (lambda: normprox.normprox(np.ones((4, 2)), np.ones((2, 2)), 1), ValueError, "normprox:invalidRho", "(2, 2)"),
    (lambda: normprox.normprox(V34, np.array([1.0, -1.0, 1.0]), 1), ValueError, "normprox:negativeRho",
     "rho should be non-negative! (row 1)"),
    (lambda: normprox.normprox(V34, 1.0, np.array([1.0, 2.0])), TypeError, "normprox:invalidQ",
     "q must be a real numeric scalar"),
    (lambda: normprox.normprox(V34, 1.0, None), TypeError, "normprox:invalidQ", "NoneType"),
    (lambda: normprox.normprox(V34, 1.0, 0.5), ValueError, "normprox:invalidQ", "at least 1, got 0.5"),
    (lambda: normprox.normprox(V34, 1.0, float("nan")), ValueError, "normprox:invalidQ", "got NaN"),
    (lambda: normprox.normprox(V34, 1.0, 1, threads=-1), ValueError, "normprox:invalidThreads", "from 0"),
    (lambda: normprox.normprox(V34, 1.0, 1, threads=4097), ValueError, "normprox:invalidThreads", "4096"),
    (lambda: normprox.normprox(V34, 1.0, 1, threads=1.5), ValueError, "normprox:invalidThreads", "got 1.5"),
    (lambda: normprox.normprox(V34, 1.0, 1, threads="2"), TypeError, "normprox:invalidThreads", "integer scalar"),
    (lambda: normprox.normprox(V34, 1.0, 1, method="exact"), ValueError, "normprox:invalidMethod",
     "default, accurate"),
    (lambda: normprox.normprox(V34, 1.0, 1, out=np.empty((4, 3))), ValueError, "normprox:invalidOut", "V's shape"),
    (lambda: normprox.normprox(V34, 1.0, 1, out=np.empty((3, 4), np.float32)), TypeError, "normprox:invalidOut",
     "float32"),
    (lambda: normprox.normprox(V34, 1.0, 1, out=V34[::-1]), ValueError, "normprox:invalidOut", "contiguous"),
    (lambda: normprox.normprox(V34, 1.0, 1, out=np.broadcast_to(np.empty(4), (3, 4))), ValueError,
     "normprox:invalidOut", "contiguous"),
    (lambda: normprox.normprox(V34.copy(), 1.0, 1, out=np.zeros((3, 4)).view()), None, None, None),
]


@pytest.mark.parametrize("V", [V34.tolist(), V34.astype(np.float32), V34.astype(">f8"), V34.astype(np.int64),
                               np.repeat(V34, 2, axis=1)[:, ::2]])
def test_real_arrays_of_any_dtype_and_layout_are_converted(V):
    rho = np.array([0.5, 1.0, 2.0], np.float32)
    for q in (1, 2, 1.5, np.inf):
        assert_same_bits(normprox.normprox(V, rho, q), normprox.normprox(V34, rho.astype(np.float64), q))


@pytest.mark.parametrize("call, error, identifier, text", ERRORS)
def test_error_table(call, error, identifier, text):
    if error is None:
        call()
        return
    with pytest.raises(error) as caught:
        call()
    assert isinstance(caught.value, normprox.NormproxError)
    assert caught.value.identifier == identifier
    assert text in str(caught.value)


def test_out_refused_when_it_overlaps_v():
    V = np.ones((4, 4))
    with pytest.raises(ValueError) as caught:
        normprox.normprox(V[:3], 1.0, 1, out=V[1:])
    assert caught.value.identifier == "normprox:invalidOut"
    readonly = np.zeros((4, 4))
    readonly.flags.writeable = False
    with pytest.raises(ValueError, match="writeable"):
        normprox.normprox(V, 1.0, 1, out=readonly)


def test_rows_before_a_negative_threshold_are_written():
    V = np.full((3, 2), 3.0)
    out = np.zeros((3, 2))
    with pytest.raises(ValueError):
        normprox.normprox(V, np.array([1.0, 2.0, -1.0]), 1, out=out)
    assert out[:2].tolist() == [[2.0, 2.0], [1.0, 1.0]] and out[2].tolist() == [0.0, 0.0]


def test_empty_matrices_and_accepted_scalars():
    assert normprox.normprox(np.empty((0, 3)), np.empty(0), 2).shape == (0, 3)
    assert normprox.normprox(np.empty((2, 0)), 1.0, 1.5).shape == (2, 0)
    V = np.array([[3.0, -4.0]])
    expected = normprox.normprox(V, 1.0, 2.0)
    assert np.allclose(expected, [[2.4, -3.2]], rtol=1e-15)
    for rho, q in [(1, 2), (np.float32(1), np.int8(2)), (np.array([[1.0]]), np.array(2.0))]:
        assert_same_bits(normprox.normprox(V, rho, q), expected)


def test_the_gil_is_released_while_rows_are_shrunk():
    """Another Python thread keeps running during a long call: its loop never
    waits as long as the call takes."""
    import threading
    import time

    V = np.random.default_rng(5).uniform(-1, 1, (2000, 50))
    start = time.perf_counter()
    normprox.normprox(V, 0.5, 1.5)
    duration = time.perf_counter() - start
    worker = threading.Thread(target=normprox.normprox, args=(V, 0.5, 1.5))
    longest_wait, last = 0.0, time.perf_counter()
    worker.start()
    while worker.is_alive():
        now = time.perf_counter()
        longest_wait, last = max(longest_wait, now - last), now
    assert duration > 0.05 and longest_wait < duration / 3


def test_version_is_the_one_of_the_version_file():
    from pathlib import Path

    assert normprox.__version__ == (Path(__file__).resolve().parents[2] / "VERSION").read_text().strip()
