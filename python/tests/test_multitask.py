"""normprox.multitask_regression and MultiTaskRegression through the installed
package: the Octave module's bits, optimality checked here, the path, the
error table, and the estimator beside scikit-learn's MultiTaskLasso."""

import numpy as np
import pytest

import normprox
from conftest import assert_same_bits, dual_norm, load_octave_cases, press_ctrl_c, q_norm

MULTITASK_CASES = [(name, arrays) for kind, name, arrays in load_octave_cases() if kind == "multitask"]


@pytest.mark.parametrize("order", ["C", "F"])
@pytest.mark.parametrize("name, case", MULTITASK_CASES, ids=[name for name, _ in MULTITASK_CASES])
def test_octave_bits(name, case, order):
    path_length = int(case["path_length"][0, 0])
    B = normprox.multitask_regression(np.asarray(case["A"], order=order), np.asarray(case["Y"], order=order),
                                      float(case["lambda"][0, 0]), float(case["q"][0, 0]),
                                      method=("auto", "gradient", "coordinate")[int(case["method"][0, 0])],
                                      path_length=path_length or None)
    d, T = B.shape[-2:]
    assert_same_bits(B.reshape(-1, d, T), case["B"].reshape(d, T, -1, order="F").transpose(2, 0, 1))


def gap(A, Y, B, lam, q):
    """The duality gap at B, from the dual point the residual scales to."""
    residual = A @ B - Y
    correlations = dual_norm((A.T @ residual), q).max()
    theta = -residual / max(1.0, correlations / lam)
    primal = 0.5 * np.sum(residual**2) + lam * np.sum(q_norm(B, q))
    dual = np.sum(Y * theta) - 0.5 * np.sum(theta**2)
    return primal - dual, primal


# General q's proximal steps are accurate, so its gap reaches 1e-9 at every q.
@pytest.mark.parametrize("q, method, tolerance", [(2, "auto", 1e-10), (1.5, "auto", 1e-9), (3, "auto", 1e-9),
                                                  (4, "auto", 1e-9), (8, "auto", 1e-9), (np.inf, "gradient", 1e-10),
                                                  (1, "coordinate", 1e-10)])
def test_optimal_and_sparse(q, method, tolerance):
    rng = np.random.default_rng(6)
    A = rng.standard_normal((60, 25))
    truth = np.zeros((25, 4))
    truth[:5] = rng.standard_normal((5, 4))
    Y = A @ truth + 0.01 * rng.standard_normal((60, 4))
    lam = 0.1 * normprox.multitask_regression(A, Y, np.inf, q, return_info=True)[1].lambda_max
    B, info = normprox.multitask_regression(A, Y, lam, q, method=method, tolerance=tolerance, return_info=True)
    measured, primal = gap(A, Y, B, lam, q)
    assert info.converged and -1e-9 * primal <= measured <= 10 * tolerance * primal
    assert info.objective == pytest.approx(primal, rel=1e-12)
    assert set(np.flatnonzero(np.any(B != 0, axis=1))) == set(range(5)) == set(range(info.nonzero_rows))


def test_a_solve_short_of_its_tolerance_warns():
    rng = np.random.default_rng(8)
    A, Y = rng.standard_normal((30, 12)), rng.standard_normal((30, 3))
    with pytest.warns(normprox.ConvergenceWarning, match="iteration limit") as caught:
        _, info = normprox.multitask_regression(A, Y, 1.0, 1.5, tolerance=1e-12, max_iterations=3, return_info=True)
    assert len(caught) == 1 and not info.converged and info.reason == "iteration limit"
    with pytest.warns(normprox.ConvergenceWarning):
        normprox.MultiTaskRegression(alpha=0.01, q=3, max_iter=3).fit(A, Y)


def test_path_and_one_task():
    rng = np.random.default_rng(7)
    A, y = rng.standard_normal((40, 10)), rng.standard_normal(40)
    B, infos = normprox.multitask_regression(A, y, np.array([5.0, 2.0, 1.0]), 2, return_info=True)
    assert B.shape == (3, 10) and [info.lam for info in infos] == [5.0, 2.0, 1.0]
    assert_same_bits(B[2], normprox.multitask_regression(A, y, 1.0, 2, B0=B[1], tolerance=1e-8))
    assert not normprox.multitask_regression(A, y, np.inf, 1.5).any()


A = np.random.default_rng(8).standard_normal((6, 3))
Y = np.ones((6, 2))
ERRORS = [
    (dict(A="A"), TypeError, "invalidA", "real, dense double matrix, got a str"),
    (dict(A=np.where(A > 1, np.nan, A)), ValueError, "invalidA", "finite"),
    (dict(Y=np.ones((5, 2))), ValueError, "invalidY", "as many rows as A (6)"),
    (dict(lam=0.0), ValueError, "invalidLambda", "positive, got 0"),
    (dict(lam=np.ones((2, 2))), ValueError, "invalidLambda", "vector of them"),
    (dict(q=0.5), ValueError, "invalidQ", "at least 1"),
    (dict(q="2"), TypeError, "invalidQ", "real numeric scalar"),
    (dict(tolerance=np.inf), ValueError, "invalidTolerance", "finite"),
    (dict(max_iterations=-1), ValueError, "invalidMaxIterations", "max_iterations must be an integer"),
    (dict(B0=np.ones((2, 2))), ValueError, "invalidB0", "3x2"),
    (dict(method="newton"), ValueError, "invalidMethod", "auto, gradient, coordinate"),
    (dict(screening="yes"), TypeError, "invalidScreening", "True or False"),
    (dict(path_length=0), ValueError, "invalidPathLength", "from 1 to"),
    (dict(lam=np.ones(2), path_length=3), ValueError, "invalidPathLength", "needs a scalar lam"),
]


@pytest.mark.parametrize("changes, error, reason, text", ERRORS)
def test_error_table(changes, error, reason, text):
    arguments = {"A": A, "Y": Y, "lam": 0.5, "q": 2, **changes}
    with pytest.raises(error) as caught:
        normprox.multitask_regression(arguments.pop("A"), arguments.pop("Y"), arguments.pop("lam"),
                                      arguments.pop("q"), **arguments)
    assert caught.value.identifier == f"multitask_regression:{reason}"
    assert text in str(caught.value)


def test_estimator_beside_multitask_lasso():
    sklearn_linear = pytest.importorskip("sklearn.linear_model")
    rng = np.random.default_rng(9)
    X = rng.standard_normal((80, 15)) + 2.0
    W = np.zeros((3, 15))
    W[:, :4] = rng.standard_normal((3, 4))
    Y = X @ W.T + 1.5 + 0.05 * rng.standard_normal((80, 3))
    ours = normprox.MultiTaskRegression(alpha=0.05, tol=1e-12).fit(X, Y)
    theirs = sklearn_linear.MultiTaskLasso(alpha=0.05, tol=1e-12, max_iter=100000).fit(X, Y)
    np.testing.assert_allclose(ours.coef_, theirs.coef_, atol=1e-6)
    np.testing.assert_allclose(ours.intercept_, theirs.intercept_, atol=1e-6)
    assert ours.score(X, Y) == pytest.approx(theirs.score(X, Y), abs=1e-8)
    for q in (1.0, 1.5, np.inf):
        coef = normprox.MultiTaskRegression(alpha=0.05, q=q).fit(X, Y).coef_
        assert coef.shape == (3, 15) and not coef[:, 8:].any()


def test_ctrl_c_stops_a_long_solve():
    import time

    rng = np.random.default_rng(10)
    A, Y = rng.standard_normal((400, 300)), rng.standard_normal((400, 20))
    press_ctrl_c(0.2)
    start = time.perf_counter()
    with pytest.raises(KeyboardInterrupt):
        normprox.multitask_regression(A, Y, 1.0, 1.5, tolerance=0, max_iterations=200000, screening=False)
    assert time.perf_counter() - start < 2.0  # the whole solve takes about 10 s
