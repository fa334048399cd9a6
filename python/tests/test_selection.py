"""Choosing the penalty: the cross-validated estimators against a brute-force
loop over the same grid and folds and against scikit-learn's CV estimators,
EBIC and StARS against their formulas on paths solved here, scikit-learn's
estimator checks, threads and joblib giving the serial result, refusals."""

import numpy as np
import pytest

sklearn = pytest.importorskip("sklearn")
from sklearn.covariance import GraphicalLassoCV  # noqa: E402
from sklearn.linear_model import MultiTaskLassoCV  # noqa: E402
from sklearn.utils.estimator_checks import check_estimator  # noqa: E402

import normprox  # noqa: E402
from conftest import press_ctrl_c  # noqa: E402


def chain_data(n, p, seed):
    rng = np.random.default_rng(seed)
    precision = np.eye(p) + 0.45 * (np.eye(p, k=1) + np.eye(p, k=-1))
    return rng.standard_normal((n, p)) @ np.linalg.cholesky(np.linalg.inv(precision)).T + 1.0


def regression_data(n, d, T, seed):
    rng = np.random.default_rng(seed)
    A = rng.standard_normal((n, d))
    Y = A[:, :3] @ rng.standard_normal((3, T)) + 0.5 * rng.standard_normal((n, T)) + 2.0
    return A, Y


def covariance(rows):
    centred = rows - rows.mean(axis=0)
    return centred.T @ centred / rows.shape[0]


def log_likelihood(S, X):
    return (-np.sum(S * X) + np.linalg.slogdet(X)[1] - S.shape[0] * np.log(2 * np.pi)) / 2


@pytest.mark.parametrize("estimator", [normprox.SparseInverseCovarianceCV(alphas=3, n_refinements=2, cv=3),
                                       normprox.MultiTaskRegressionCV(n_alphas=5, cv=3)],
                         ids=lambda e: type(e).__name__)
def test_scikit_learn_estimator_checks(estimator):
    check_estimator(estimator)


def test_covariance_choice_is_a_brute_force_loop_over_the_same_grid_and_folds():
    X = chain_data(80, 6, 1)
    grid = np.array([0.4, 0.25, 0.15, 0.08, 0.04, 0.01])
    folds = list(normprox.KFold(4, seed=3).split(X))
    model = normprox.SparseInverseCovarianceCV(alphas=grid, cv=folds).fit(X)
    scores = np.empty((grid.size, len(folds)))
    for f, (train, test) in enumerate(folds):
        path = normprox.sparse_inverse_covariance(covariance(X[train]), grid, penalize_diagonal=False)[0]
        scores[:, f] = [log_likelihood(covariance(X[test]), estimate) for estimate in path]
    np.testing.assert_allclose(model.cv_results_["alphas"], grid, rtol=0)
    for f in range(len(folds)):
        np.testing.assert_allclose(model.cv_results_[f"split{f}_test_score"], scores[:, f], rtol=0, atol=1e-8)
    assert model.alpha_ == grid[np.argmax(scores.mean(axis=1))]
    refit = normprox.sparse_inverse_covariance(covariance(X), model.alpha_, penalize_diagonal=False)[0]
    np.testing.assert_allclose(model.precision_, refit, atol=1e-8)
    np.testing.assert_allclose(model.covariance_ @ model.precision_, np.eye(6), atol=1e-8)


def test_refined_grid_and_choice_are_graphical_lasso_cvs():
    X = chain_data(120, 8, 2)
    model = normprox.SparseInverseCovarianceCV(alphas=4, n_refinements=3, cv=5).fit(X)
    reference = GraphicalLassoCV(alphas=4, n_refinements=3, cv=5, tol=1e-6, enet_tol=1e-8).fit(X)
    np.testing.assert_allclose(model.cv_results_["alphas"], reference.cv_results_["alphas"][:-1], rtol=1e-12)
    np.testing.assert_allclose(model.cv_results_["mean_test_score"], reference.cv_results_["mean_test_score"][:-1],
                               atol=1e-3)  # GraphicalLasso's own tolerance
    assert model.alpha_ == pytest.approx(reference.alpha_, rel=1e-12)
    np.testing.assert_allclose(model.precision_, reference.precision_, atol=1e-3)


def test_multitask_choice_is_a_brute_force_loop_and_multitask_lasso_cvs():
    A, Y = regression_data(60, 10, 3, 3)
    model = normprox.MultiTaskRegressionCV(n_alphas=15, cv=4, tol=1e-12).fit(A, Y)
    mse = np.empty((15, 4))
    for f, (train, test) in enumerate(normprox.KFold(4).split(A)):
        a, y = A[train] - A[train].mean(axis=0), Y[train] - Y[train].mean(axis=0)
        path = normprox.multitask_regression(a, y, model.alphas_ * len(train), 2.0, tolerance=1e-12)
        for k, B in enumerate(path):
            prediction = (A[test] - A[train].mean(axis=0)) @ B + Y[train].mean(axis=0)
            mse[k, f] = np.mean((prediction - Y[test]) ** 2)
    np.testing.assert_allclose(model.mse_path_, mse, rtol=0, atol=1e-8)
    assert model.alpha_ == model.alphas_[np.argmin(mse.mean(axis=1))]
    reference = MultiTaskLassoCV(n_alphas=15, cv=4, tol=1e-10).fit(A, Y)
    np.testing.assert_allclose(model.alphas_, reference.alphas_, rtol=1e-12)
    np.testing.assert_allclose(model.mse_path_, reference.mse_path_, rtol=1e-5)
    assert model.alpha_ == pytest.approx(reference.alpha_, rel=1e-12)
    np.testing.assert_allclose(model.coef_, reference.coef_, atol=1e-5)
    np.testing.assert_allclose(model.predict(A), reference.predict(A), atol=1e-5)
    np.testing.assert_allclose(model.cv_results_["mean_test_score"], -mse.mean(axis=1), atol=1e-8)


@pytest.mark.parametrize("gamma", [0.0, 0.5])
def test_ebic_is_its_formula_on_the_path(gamma):
    X = chain_data(70, 6, 4)
    result = normprox.information_criterion(X, n_alphas=8, ratio=0.05, gamma=gamma)
    S = covariance(X)
    path = normprox.sparse_inverse_covariance(S, result.alphas, penalize_diagonal=False)[0]
    n, p = X.shape
    edges = np.array([np.count_nonzero(np.triu(estimate, 1)) for estimate in path])
    likelihood = np.array([n / 2 * (np.linalg.slogdet(estimate)[1] - np.sum(S * estimate)) for estimate in path])
    ebic = -2 * likelihood + edges * np.log(n) + 4 * gamma * edges * np.log(p)
    np.testing.assert_array_equal(result.edges, edges)
    np.testing.assert_allclose(result.ebic, ebic, rtol=1e-10)
    np.testing.assert_allclose(result.bic, ebic - 4 * gamma * edges * np.log(p), rtol=1e-10)
    assert result.best == np.argmin(ebic) and result.alpha == result.alphas[result.best]
    np.testing.assert_allclose(result.precision, path[result.best], rtol=0, atol=1e-10)


@pytest.mark.parametrize("beta", [0.05, 0.2])
def test_stars_is_huges_rule_on_the_subsamples(beta):
    X = chain_data(60, 5, 5)
    result = normprox.stability_selection(X, n_alphas=10, ratio=0.02, n_subsamples=6, beta=beta, seed=9)
    assert result.subsample_size == 48
    theta = np.zeros((10, 5, 5))
    for rows in normprox.selection.subsamples(60, 48, 6, 9):
        path = normprox.sparse_inverse_covariance(covariance(X[rows]), result.alphas, penalize_diagonal=False)[0]
        theta += (path != 0) / 6
    theta[:, np.arange(5), np.arange(5)] = 0
    instability = 4 * np.sum(theta * (1 - theta), axis=(1, 2)) / (5 * 4)
    np.testing.assert_allclose(result.instability, instability, rtol=1e-13, atol=1e-15)
    reached = np.flatnonzero(instability >= beta)
    assert result.best == (max(reached[0] - 1, 0) if reached.size else 0)
    np.testing.assert_allclose(result.frequency, theta[result.best], atol=1e-15)


def regression_path(A, Y, alphas):
    """The multi-task path solved here on the centred rows, alpha per sample: (L, d, T)."""
    a, y = A - A.mean(axis=0), Y - Y.mean(axis=0)
    return normprox.multitask_regression(a, y, np.asarray(alphas) * A.shape[0], 2.0, tolerance=1e-12), a, y


@pytest.mark.parametrize("gamma", [0.0, 1.0])
def test_regression_ebic_is_its_formula_on_the_path(gamma):
    from math import comb

    A, Y = regression_data(50, 8, 3, 10)
    result = normprox.information_criterion(A, Y, n_alphas=10, ratio=0.01, gamma=gamma, tol=1e-12)
    path, a, y = regression_path(A, Y, result.alphas)
    n, d, T = 50, 8, 3
    rss = np.array([np.sum((a @ B - y) ** 2) for B in path])
    likelihood = -n * T / 2 * np.log(rss / (n * T))
    df = np.array([np.count_nonzero(B) for B in path])
    support = np.array([np.count_nonzero(np.any(B != 0, axis=1)) for B in path])
    ebic = -2 * likelihood + df * np.log(n) + 2 * gamma * np.log([comb(d, k) for k in support])
    np.testing.assert_array_equal(result.support, support)
    np.testing.assert_array_equal(result.degrees_of_freedom, df)
    np.testing.assert_allclose(result.log_likelihood, likelihood, rtol=1e-9)
    np.testing.assert_allclose(result.bic, -2 * likelihood + df * np.log(n), rtol=1e-9)
    np.testing.assert_allclose(result.ebic, ebic, rtol=1e-9)
    assert result.best == np.argmin(ebic) > 0 and result.alpha == result.alphas[result.best]
    np.testing.assert_allclose(result.coef, path[result.best].T, atol=1e-10)
    np.testing.assert_allclose(result.intercept, Y.mean(axis=0) - A.mean(axis=0) @ path[result.best], atol=1e-10)
    one = normprox.information_criterion(A, Y[:, 0], n_alphas=10, ratio=0.01, gamma=gamma)
    assert one.coef.shape == (8,) and np.ndim(one.intercept) == 0


@pytest.mark.parametrize("beta", [0.05, 0.2])
def test_regression_stars_is_huges_rule_on_the_rows(beta):
    A, Y = regression_data(60, 7, 2, 11)
    result = normprox.stability_selection(A, Y, n_alphas=12, ratio=0.01, n_subsamples=6, beta=beta, seed=3, tol=1e-12)
    assert result.subsample_size == 48
    theta = np.zeros((12, 7))
    for rows in normprox.selection.subsamples(60, 48, 6, 3):
        path = regression_path(A[rows], Y[rows], result.alphas)[0]
        theta += np.any(path != 0, axis=2) / 6
    instability = 4 * np.sum(theta * (1 - theta), axis=1) / 7
    np.testing.assert_allclose(result.instability, instability, rtol=1e-13, atol=1e-15)
    reached = np.flatnonzero(instability >= beta)
    assert result.best == (max(reached[0] - 1, 0) if reached.size else 0)
    np.testing.assert_allclose(result.frequency, theta[result.best], atol=1e-15)
    threaded = normprox.stability_selection(A, Y, n_alphas=12, ratio=0.01, n_subsamples=6, beta=beta, seed=3,
                                            tol=1e-12, n_jobs=3)
    np.testing.assert_array_equal(threaded.instability, result.instability)
    np.testing.assert_array_equal(threaded.coef, result.coef)


def test_covariance_lambda_max_is_where_the_estimate_turns_diagonal():
    S = covariance(chain_data(50, 5, 9))
    largest = normprox.selection.covariance_lambda_max(S)
    assert largest == np.max(np.abs(S - np.diag(np.diag(S))))
    above, below = normprox.sparse_inverse_covariance(S, np.array([largest, 0.99 * largest]),
                                                      penalize_diagonal=False)[0]
    assert np.count_nonzero(np.triu(above, 1)) == 0 < np.count_nonzero(np.triu(below, 1))


def test_threads_give_the_serial_bits():
    X = chain_data(60, 6, 6)
    serial = normprox.SparseInverseCovarianceCV(cv=normprox.KFold(5, seed=1)).fit(X)
    threaded = normprox.SparseInverseCovarianceCV(cv=normprox.KFold(5, seed=1), n_jobs=3).fit(X)
    assert serial.alpha_ == threaded.alpha_
    np.testing.assert_array_equal(serial.precision_, threaded.precision_)
    one = normprox.stability_selection(X, n_subsamples=5)
    three = normprox.stability_selection(X, n_subsamples=5, n_jobs=3)
    np.testing.assert_array_equal(one.instability, three.instability)


@pytest.mark.parametrize("n_jobs", [1, 3])
def test_ctrl_c_stops_the_paths(n_jobs):
    import time

    X = np.random.default_rng(3).standard_normal((20, 150))  # fewer samples than variables: minutes per path
    press_ctrl_c(0.3)
    start = time.perf_counter()
    with pytest.raises(KeyboardInterrupt):
        normprox.stability_selection(X, alphas=[1e-9], tol=0, n_subsamples=4, n_jobs=n_jobs)
    assert time.perf_counter() - start < 5.0
    assert normprox.information_criterion(X[:, :3]).alpha > 0


def test_joblib_gives_the_serial_result():
    X = chain_data(60, 6, 7)
    serial = normprox.SparseInverseCovarianceCV(cv=3).fit(X)
    spread = normprox.SparseInverseCovarianceCV(cv=3, n_jobs=2, parallel="joblib").fit(X)
    assert serial.alpha_ == spread.alpha_
    np.testing.assert_array_equal(serial.precision_, spread.precision_)


@pytest.mark.parametrize("call, identifier", [
    (lambda X: normprox.SparseInverseCovarianceCV(alphas=[0.1, 0.3, 0.05]).fit(X), "select_penalty:gridNotDecreasing"),
    (lambda X: normprox.SparseInverseCovarianceCV(cv=31).fit(X), "select_penalty:invalidFolds"),
    (lambda X: normprox.MultiTaskRegressionCV(cv=31).fit(X, X[:, :2]), "select_penalty:invalidFolds"),
    (lambda X: normprox.MultiTaskRegressionCV(alphas=[0.1, 0.2]).fit(X, X[:, :2]), "select_penalty:gridNotDecreasing"),
    (lambda X: normprox.stability_selection(X, beta=1.0), "select_penalty:invalidBeta"),
    (lambda X: normprox.stability_selection(X, beta=0.0), "select_penalty:invalidBeta"),
    (lambda X: normprox.information_criterion(X, gamma=-1), "select_penalty:invalidGamma"),
    (lambda X: normprox.SparseInverseCovarianceCV(parallel="cluster").fit(X), "select_penalty:invalidParallel"),
    (lambda X: normprox.SparseInverseCovarianceCV(n_jobs=0).fit(X), "select_penalty:invalidThreads"),
    (lambda X: normprox.stability_selection(X[:, :3], X[:, 3], beta=1.0), "select_penalty:invalidBeta"),
    (lambda X: normprox.information_criterion(X[:, :3], X[:, 3:], gamma=-1), "select_penalty:invalidGamma"),
    (lambda X: normprox.information_criterion(X[:, :3], X[:5, 3]), "select_penalty:invalidY"),
    (lambda X: normprox.MultiTaskRegressionCV(method="newton").fit(X, X[:, :2]), "select_penalty:invalidMethod"),
])
def test_bad_arguments_are_refused_with_identifiers(call, identifier):
    X = chain_data(30, 4, 8)
    with pytest.raises(normprox.ArgumentValueError) as caught:
        call(X)
    assert caught.value.identifier == identifier
    assert normprox.information_criterion(X).alpha > 0  # the session goes on
