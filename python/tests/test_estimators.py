"""The scikit-learn estimators: scikit-learn's own estimator checks, the fitted
attributes against the solver, several data sets, and a cross-validated
penalty with GridSearchCV."""

import numpy as np
import pytest

sklearn = pytest.importorskip("sklearn")
from sklearn.covariance import GraphicalLasso  # noqa: E402
from sklearn.model_selection import GridSearchCV  # noqa: E402
from sklearn.utils.estimator_checks import check_estimator  # noqa: E402

import normprox  # noqa: E402


@pytest.mark.parametrize("estimator", [normprox.SparseInverseCovariance(alpha=0.05),
                                       normprox.MultiTaskRegression(alpha=0.01, q=1.5)],
                         ids=lambda e: type(e).__name__)
def test_scikit_learn_estimator_checks(estimator):
    check_estimator(estimator)


def chain_data(n, p, seed):
    rng = np.random.default_rng(seed)
    precision = np.eye(p) + 0.45 * (np.eye(p, k=1) + np.eye(p, k=-1))
    return rng.standard_normal((n, p)) @ np.linalg.cholesky(np.linalg.inv(precision)).T + 3.0, precision


def test_fit_agrees_with_graphical_lasso_and_the_solver():
    X, _ = chain_data(200, 10, 1)
    model = normprox.SparseInverseCovariance(alpha=0.1, tol=1e-12).fit(X)
    reference = GraphicalLasso(alpha=0.1, tol=1e-10, max_iter=1000).fit(X)
    np.testing.assert_allclose(model.precision_, reference.precision_, atol=1e-6)
    np.testing.assert_allclose(model.covariance_ @ model.precision_, np.eye(10), atol=1e-10)
    np.testing.assert_allclose(model.location_, X.mean(axis=0))
    assert model.n_iter_ == model.info_.iterations > 0 and model.info_.converged
    assert model.score(X) == pytest.approx(reference.score(X), rel=1e-6)


def test_several_data_sets_and_unobserved_variables():
    first, _ = chain_data(150, 6, 2)
    second, _ = chain_data(100, 6, 3)
    second[:, 4:] = np.nan
    X = np.vstack([first, second])
    groups = np.repeat(["a", "b"], [150, 100])
    model = normprox.SparseInverseCovariance(alpha=0.05, tol=1e-12).fit(X, groups=groups)
    S = np.stack([np.cov(first.T, bias=True), np.nan_to_num(np.cov(np.nan_to_num(second).T, bias=True) *
                                                            np.outer(np.arange(6) < 4, np.arange(6) < 4))])
    observed = np.array([[True] * 6, [True] * 4 + [False] * 2])
    # Each data set weighs its share of the rows by default; "equal" is the unweighted sum.
    expected, _ = normprox.sparse_inverse_covariance(S, 0.05, penalize_diagonal=False, tolerance=1e-12,
                                                     observed=observed, weights=[150 / 250, 100 / 250])
    np.testing.assert_allclose(model.precision_, expected, rtol=1e-12, atol=1e-14)
    equal = normprox.SparseInverseCovariance(alpha=0.05, tol=1e-12, group_weights="equal").fit(X, groups=groups)
    unweighted, _ = normprox.sparse_inverse_covariance(S, 0.05, penalize_diagonal=False, tolerance=1e-12,
                                                       observed=observed)
    np.testing.assert_allclose(equal.precision_, unweighted, rtol=1e-12, atol=1e-14)
    assert np.abs(model.precision_ - equal.precision_).max() > 1e-3
    with pytest.raises(ValueError, match="whole columns"):
        X[160, 0] = np.nan
        model.fit(X, groups=groups)


def test_groups_weighed_by_size_are_the_pooled_covariance():
    """Fully observed groups weighed by their sizes: one data set whose S is the size-weighted mean of theirs."""
    first, _ = chain_data(28, 5, 5)
    second, _ = chain_data(150, 5, 6)
    model = normprox.SparseInverseCovariance(alpha=0.05, tol=1e-12).fit(np.vstack([first, second]),
                                                                        groups=np.repeat([0, 1], [28, 150]))
    pooled = (28 * np.cov(first.T, bias=True) + 150 * np.cov(second.T, bias=True)) / 178
    expected, _ = normprox.sparse_inverse_covariance(pooled, 0.05, penalize_diagonal=False, tolerance=1e-12)
    np.testing.assert_allclose(model.precision_, expected, rtol=1e-9, atol=1e-12)


def test_a_constant_column_has_no_precision():
    """scikit-learn's GraphicalLasso raises FloatingPointError here; the estimator a ValueError naming the column."""
    X, _ = chain_data(60, 5, 7)
    X[:, 3] = 2.0
    with pytest.raises(ValueError, match=r"column 3 of X \(counting from 0\)"):
        normprox.SparseInverseCovariance(alpha=0.05).fit(X)
    # Penalising the diagonal makes the problem bounded.
    model = normprox.SparseInverseCovariance(alpha=0.05, penalize_diagonal=True).fit(X)
    assert np.isfinite(model.precision_).all() and model.info_.converged


def test_cross_validated_penalty():
    X, precision = chain_data(300, 8, 4)
    search = GridSearchCV(normprox.SparseInverseCovariance(), {"alpha": [0.01, 0.03, 0.1, 0.3, 1.0]}, cv=3)
    search.fit(X)
    assert search.best_params_["alpha"] in (0.01, 0.03, 0.1)
    # The chosen penalty keeps every edge of the chain.
    assert (np.abs(search.best_estimator_.precision_[precision != 0]) > 1e-3).all()


def test_multitask_estimator_speaks_its_own_units_and_fits_float32(capsys):
    rng = np.random.default_rng(4)
    X = rng.standard_normal((50, 8))
    y = (X[:, :2] @ rng.standard_normal((2, 3)) + 0.1 * rng.standard_normal((50, 3))).astype(np.float32)
    model = normprox.MultiTaskRegression(alpha=0.05, tol=1e-10, verbose=True).fit(X, y)
    assert capsys.readouterr().out.startswith("iteration")
    residual = y - model.predict(X)
    objective = np.sum(residual.astype(np.float64) ** 2) / (2 * 50) + 0.05 * np.sum(np.linalg.norm(model.coef_, axis=0))
    assert model.info_.lam == pytest.approx(0.05)
    assert model.info_.objective == pytest.approx(objective, rel=1e-6)
    zero = normprox.MultiTaskRegression(alpha=model.info_.lambda_max * 1.0001).fit(X, y)
    assert not zero.coef_.any()


def test_covariance_estimator_verbose_and_every_core(capsys):
    X, _ = chain_data(100, 6, 2)
    normprox.SparseInverseCovariance(alpha=0.1, threads=0, verbose=True).fit(X)
    assert capsys.readouterr().out.split()[:3] == ["comp", "size", "iter"]
