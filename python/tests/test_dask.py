"""normprox.dask on a LocalCluster of two worker processes: row blocks give the
bits of the in-memory call, the max-norm multiplier carried between blocks; the
penalty's selection through joblib's Dask backend gives the serial result."""

import numpy as np
import pytest

import normprox
from conftest import assert_same_bits

da = pytest.importorskip("dask.array")
distributed = pytest.importorskip("distributed")
import normprox.dask  # noqa: E402  (needs dask)


@pytest.fixture(scope="module")
def client():
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None,
                                  worker_dashboard_address=None) as cluster, distributed.Client(cluster) as client:
        yield client


rng = np.random.default_rng(14)
V = rng.uniform(-1, 1, (600, 12)) * 10.0 ** rng.uniform(-2, 2, (600, 12))
RHO = rng.uniform(0, 3, 600)


@pytest.mark.parametrize("q", [1.0, 2.0, 1.5, np.inf])
@pytest.mark.parametrize("order", ["C", "F"])
def test_row_blocks_give_the_in_memory_bits(client, q, order):
    values = np.asarray(V, order=order)
    for rho, blocked_rho in [(0.8, 0.8), (RHO, da.from_array(RHO, chunks=250)), (RHO[:, None], RHO[:, None])]:
        lazy = normprox.dask.normprox(da.from_array(values, chunks=(130, 5)), blocked_rho, q)
        assert lazy.chunks[0] == da.from_array(values, chunks=(130, 5)).chunks[0]
        assert_same_bits(client.compute(lazy).result(), normprox.normprox(values, rho, q))


def test_max_norm_blocks_without_the_carried_multiplier(client):
    blocks = normprox.dask.normprox(da.from_array(V, chunks=(150, 12)), RHO, np.inf, carry_multiplier=False)
    result = client.compute(blocks).result()
    for start in range(0, 600, 150):
        assert_same_bits(result[start:start + 150], normprox.normprox(V[start:start + 150], RHO[start:start + 150],
                                                                      np.inf))
    # The blocks start afresh, so the whole differs from the one call in its last bits only.
    np.testing.assert_allclose(result, normprox.normprox(V, RHO, np.inf), rtol=0, atol=1e-12)


def test_refusals_reach_the_caller(client):
    with pytest.raises(TypeError) as caught:
        normprox.dask.normprox(V, 1.0, 2)
    assert caught.value.identifier == "normprox:invalidV"
    with pytest.raises(ValueError) as caught:
        normprox.dask.normprox(da.from_array(V), RHO[:10], 2)
    assert caught.value.identifier == "normprox:rhoTooShort"
    negative = RHO.copy()
    negative[500] = -1.0
    for q in (2.0, np.inf):
        with pytest.raises(ValueError) as caught:
            client.compute(normprox.dask.normprox(da.from_array(V, chunks=(300, 12)), negative, q)).result()
        assert caught.value.identifier == "normprox:negativeRho"


def test_selection_on_the_cluster_gives_the_serial_choice_and_estimate(client):
    joblib = pytest.importorskip("joblib")
    rng = np.random.default_rng(3)
    X = rng.standard_normal((60, 6)).cumsum(axis=1)
    serial = normprox.SparseInverseCovarianceCV(alphas=3, n_refinements=2, cv=3).fit(X)
    stars = normprox.stability_selection(X, n_subsamples=4)
    A, Y = X[:, :4], X[:, 4:]
    regression = normprox.MultiTaskRegressionCV(n_alphas=5, cv=3).fit(A, Y)
    with joblib.parallel_backend("dask"):
        spread = normprox.SparseInverseCovarianceCV(alphas=3, n_refinements=2, cv=3, parallel="joblib").fit(X)
        spread_stars = normprox.stability_selection(X, n_subsamples=4, parallel="joblib")
        spread_regression = normprox.MultiTaskRegressionCV(n_alphas=5, cv=3, parallel="joblib").fit(A, Y)
    assert spread.alpha_ == serial.alpha_
    assert_same_bits(spread.precision_, serial.precision_)
    assert_same_bits(spread.cv_results_["mean_test_score"], serial.cv_results_["mean_test_score"])
    assert spread_stars.alpha == stars.alpha
    assert_same_bits(spread_stars.instability, stars.instability)
    assert spread_regression.alpha_ == regression.alpha_
    assert_same_bits(spread_regression.coef_, regression.coef_)
