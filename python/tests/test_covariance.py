"""normprox.sparse_inverse_covariance through the installed package: the
Octave module's bits, the optimality conditions computed here, the path, the
several-data-sets form, the record and the error table."""

import numpy as np
import pytest

import normprox
from conftest import assert_same_bits, load_octave_cases, press_ctrl_c

COVARIANCE_CASES = [(name, arrays) for kind, name, arrays in load_octave_cases() if kind == "covariance"]


def stack(array, p):
    """A p x (p*K) stack as its (K, p, p) blocks."""
    return array.reshape(p, p, -1, order="F").transpose(2, 0, 1)


@pytest.mark.parametrize("order", ["C", "F"])
@pytest.mark.parametrize("name, case", COVARIANCE_CASES, ids=[name for name, _ in COVARIANCE_CASES])
def test_octave_bits(name, case, order):
    p = case["S"].shape[0]
    S = np.asarray(stack(case["S"], p), order=order)
    K = S.shape[0]
    Lambda = case["Lambda"]
    Lambda = float(Lambda[0, 0]) if Lambda.size == 1 else Lambda.reshape(-1) if 1 in Lambda.shape else Lambda
    X, W = normprox.sparse_inverse_covariance(S if K > 1 else S[0], Lambda,
                                              penalize_diagonal=bool(case["penalize_diagonal"][0, 0]),
                                              tolerance=float(case["tolerance"][0, 0]),
                                              observed=case["observed"].T > 0 if K > 1 else None)
    # Octave's blocks run over the data sets first, then the path, as W's (L, K) axes do.
    assert_same_bits(X.reshape(-1, p, p), stack(case["X"], p))
    assert_same_bits(W.reshape(-1, p, p), stack(case["W"], p))


def chain_covariance(p, n, seed):
    rng = np.random.default_rng(seed)
    precision = np.eye(p) + 0.4 * (np.eye(p, k=1) + np.eye(p, k=-1))
    Z = rng.standard_normal((n, p)) @ np.linalg.cholesky(np.linalg.inv(precision)).T
    return Z.T @ Z / n


def kkt(X, blocks, Lambda, observed):
    """The largest minimum-norm subgradient of the objective at X."""
    G = np.zeros_like(X)
    for S, seen in zip(blocks, observed):
        G[np.ix_(seen, seen)] += S[np.ix_(seen, seen)] - np.linalg.inv(X[np.ix_(seen, seen)])
    sub = np.where(X != 0, G + Lambda * np.sign(X), np.maximum(np.abs(G) - Lambda, 0))
    return np.abs(sub).max()


@pytest.mark.parametrize("penalize_diagonal", [True, False])
def test_optimality_and_the_record(penalize_diagonal):
    S = chain_covariance(15, 40, 1)
    X, W, info = normprox.sparse_inverse_covariance(S, 0.1, penalize_diagonal=penalize_diagonal, tolerance=1e-11,
                                                    return_info=True)
    Lambda = 0.1 * (np.ones((15, 15)) - (not penalize_diagonal) * np.eye(15))
    assert kkt(X, [S], Lambda, [np.ones(15, bool)]) <= 1e-10
    assert info.converged and info.reason == "optimal" and -1e-12 <= info.duality_gap <= 1e-9
    np.testing.assert_allclose(W, np.linalg.inv(X), atol=1e-10)
    assert np.array_equal(X, X.T)
    objective = -np.linalg.slogdet(X)[1] + np.sum(S * X) + np.sum(Lambda * np.abs(X))
    assert info.objective == pytest.approx(objective, rel=1e-10)


def test_path_and_several_data_sets():
    S = chain_covariance(12, 30, 2)
    lambdas = np.array([0.4, 0.2, 0.1])
    X, W, infos = normprox.sparse_inverse_covariance(S, lambdas, penalize_diagonal=False, return_info=True)
    assert X.shape == W.shape == (3, 12, 12) and len(infos) == 3
    for k, lam in enumerate(lambdas):
        assert kkt(X[k], [S], lam * (1 - np.eye(12)), [np.ones(12, bool)]) <= 1e-8 * lam
    # A warm start at the optimum takes no step.
    again, _, info = normprox.sparse_inverse_covariance(S, 0.1, penalize_diagonal=False, X0=X[2], return_info=True)
    assert info.iterations == 0 and np.array_equal(again, X[2])

    blocks = np.stack([S, chain_covariance(12, 50, 3)])
    observed = np.ones((2, 12), bool)
    observed[1, 9:] = False
    X, W, info = normprox.sparse_inverse_covariance(blocks, 0.1, observed=observed, tolerance=1e-10,
                                                    return_info=True)
    assert W.shape == (2, 12, 12) and not W[1, 9:].any() and not W[1, :, 9:].any()
    assert kkt(X, blocks, np.full((12, 12), 0.1), observed) <= 1e-9 and info.converged
    listed, _ = normprox.sparse_inverse_covariance(list(blocks), 0.1, observed=observed, tolerance=1e-10)
    assert_same_bits(listed, X)


def test_weights_are_the_weighted_sum_of_the_data_sets():
    """Fully observed sets weighted by w solve as one set with S = sum w_t S_t / sum w and Lambda / sum w."""
    blocks = np.stack([chain_covariance(8, 30, 5), chain_covariance(8, 12, 6)])
    X, _, info = normprox.sparse_inverse_covariance(blocks, 0.1, weights=np.array([1.0, 3.0]), tolerance=1e-12,
                                                    return_info=True)
    pooled, _ = normprox.sparse_inverse_covariance((blocks[0] + 3 * blocks[1]) / 4, 0.1 / 4, tolerance=1e-12)
    assert info.converged
    np.testing.assert_allclose(X, pooled, rtol=1e-9, atol=1e-12)
    # Weights of 1 are the unweighted sum, to the bit.
    assert_same_bits(normprox.sparse_inverse_covariance(blocks, 0.1, weights=[1, 1])[0],
                     normprox.sparse_inverse_covariance(blocks, 0.1)[0])


@pytest.mark.parametrize("method", ["newton", "columns"])
def test_each_route_reaches_the_optimum(method):
    """Either route forced: optimal by the test's own conditions, the two estimates within the tolerance of each
    other; 'auto' is the column route for one data set."""
    S = chain_covariance(20, 30, 6)
    Lambda = 0.05 * (1 - np.eye(20))
    X, W, info = normprox.sparse_inverse_covariance(S, 0.05, penalize_diagonal=False, tolerance=1e-10, method=method,
                                                    return_info=True)
    assert info.converged and info.iterations > 0
    assert kkt(X, [S], Lambda, [np.ones(20, bool)]) <= 1e-10 * 0.05
    other = "columns" if method == "newton" else "newton"
    np.testing.assert_allclose(X, normprox.sparse_inverse_covariance(S, 0.05, penalize_diagonal=False,
                                                                      tolerance=1e-10, method=other)[0], atol=1e-7)
    if method == "columns":
        assert_same_bits(X, normprox.sparse_inverse_covariance(S, 0.05, penalize_diagonal=False, tolerance=1e-10)[0])


def test_no_minimiser_leaves_no_estimate():
    """A constant variable with an unpenalised diagonal: NaN in its row and column, the others solved, the
    message counting variables from 0."""
    S = chain_covariance(5, 20, 7)
    S[2, :] = S[:, 2] = 0.0
    X, W, info = normprox.sparse_inverse_covariance(S, 0.1, penalize_diagonal=False, return_info=True)
    assert info.reason == "unbounded" and not info.converged
    assert "variable 2 has" in info.message
    assert np.isnan(X[2]).all() and np.isnan(X[:, 2]).all() and np.isnan(W[2]).all()
    assert np.isfinite(np.delete(np.delete(X, 2, 0), 2, 1)).all()


def test_progress_lines(capsys):
    normprox.sparse_inverse_covariance(chain_covariance(6, 20, 4), 0.2, verbose=True)
    lines = capsys.readouterr().out.splitlines()
    assert lines[0].split() == ["comp", "size", "iter", "objective", "optimality", "active", "sweeps", "step",
                                "seconds"]
    assert len(lines) > 2 and all(line.split()[:2] == ["1", "6"] for line in lines[1:])


S4 = chain_covariance(4, 20, 5)
ERRORS = [
    (dict(S="S"), TypeError, "invalidS", "got a str"),
    (dict(S=np.ones((4, 3))), TypeError, "invalidS", "p x p double matrix, p x p x K array"),
    (dict(S=[S4, np.eye(3)]), TypeError, "invalidS", "got a list"),
    (dict(S=np.ones((0, 4, 4))), ValueError, "tooLarge", "at least one slice"),
    (dict(S=S4 + np.triu(np.ones((4, 4)), 1)), ValueError, "invalidS", "symmetric"),
    (dict(S=np.where(np.eye(4) > 0, np.nan, S4)), ValueError, "invalidS", "finite"),
    (dict(Lambda=-0.1), ValueError, "invalidLambda", "non-negative, got -0.1"),
    (dict(Lambda=np.array([0.1, 0.2])), ValueError, "invalidLambda", "decrease"),
    (dict(Lambda=np.ones((3, 3))), ValueError, "invalidLambda", "shape (3, 3)"),
    (dict(Lambda=np.triu(np.ones((4, 4)))), ValueError, "invalidLambda", "symmetric"),
    (dict(Lambda="0.1"), TypeError, "invalidLambda", "got a str"),
    (dict(tolerance=-1.0), ValueError, "invalidTolerance", "tolerance must be at least 0"),
    (dict(max_iterations=1.5), ValueError, "invalidMaxIterations", "max_iterations must be an integer"),
    (dict(threads=4097), ValueError, "invalidThreads", "from 0 to 4096"),
    (dict(seed=2**32), ValueError, "invalidSeed", "4294967295"),
    (dict(sweeps=(3, 1, 2)), ValueError, "invalidSweeps", "1 <= first <= most"),
    (dict(sweeps=0), ValueError, "invalidSweeps", "at least 1"),
    (dict(X0=np.eye(3)), ValueError, "invalidX0", "4x4"),
    (dict(X0=-np.eye(4)), ValueError, "invalidX0", "positive definite"),
    (dict(W0=np.eye(4)), ValueError, "invalidW0", "needs X0"),
    (dict(observed=np.ones((4, 1), bool)), ValueError, "invalidObserved", "p = 4 variables, K = 1 data sets"),
    (dict(observed=np.zeros((1, 4), bool)), ValueError, "invalidObserved", "variable 0 is in no data set"),
    (dict(verbose="yes"), TypeError, "invalidVerbose", "True or False"),
    (dict(weights=[1.0, 2.0]), ValueError, "invalidWeights", "K = 1 weights"),
    (dict(weights=[-1.0]), ValueError, "invalidWeights", "finite, non-negative"),
    (dict(weights=[np.nan]), ValueError, "invalidWeights", "finite, non-negative"),
    (dict(weights=["a"]), ValueError, "invalidWeights", "weights must be a vector of K = 1 weights"),
    (dict(method="blocks"), ValueError, "invalidMethod", "auto, newton, columns"),
    (dict(S=np.stack([S4, S4]), method="columns"), ValueError, "invalidArgument", "columns method"),
]


@pytest.mark.parametrize("changes, error, reason, text", ERRORS)
def test_error_table(changes, error, reason, text):
    arguments = {"S": S4, "Lambda": 0.1, **changes}
    with pytest.raises(error) as caught:
        normprox.sparse_inverse_covariance(arguments.pop("S"), arguments.pop("Lambda"), **arguments)
    assert caught.value.identifier == f"sparse_inverse_covariance:{reason}"
    assert text in str(caught.value)


def test_ctrl_c_stops_a_long_direction():
    """At p = 3000 (n = 1000, lambda = 0.01) one direction's sweeps and its
    refinement run for minutes; Ctrl-C stops the call inside them. The bound is
    generous for a loaded machine: bench/ctrl_c_bench.py measures the latency."""
    import time

    Z = np.random.default_rng(5).standard_normal((1000, 3000))
    Z -= Z.mean(axis=0)
    S = Z.T @ Z / 1000
    del Z
    press_ctrl_c(3.0)
    start = time.perf_counter()
    with pytest.raises(KeyboardInterrupt):
        normprox.sparse_inverse_covariance(S, 0.01)
    assert time.perf_counter() - start < 3.0 + 10.0
