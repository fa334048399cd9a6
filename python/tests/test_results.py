"""How a call ended, in one shape for every solver through the installed
package: each info starts with converged, reason, message and iterations, then
the solver's measures and what is common to the call, as the Octave module's
info struct has them; a bad call in between leaves the package working."""

import dataclasses

import numpy as np
import pytest

import normprox

SHARED = ["converged", "reason", "message", "iterations"]
COVARIANCE = SHARED + ["optimality", "objective", "duality_gap", "components", "isolated"]
REGRESSION = SHARED + ["objective", "gap", "nonzero_rows", "screened_rows", "lam", "lambda_max", "method"]

rng = np.random.default_rng(1)
Z = rng.standard_normal((40, 5))
S = np.cov(Z, rowvar=False)
A = rng.standard_normal((20, 6))
Y = A[:, :2] @ np.array([[1.0, 0.0], [0.0, -1.0]]) + 0.1 * rng.standard_normal((20, 2))

# Each call gives its infos (a list, one per penalty), and the fields they hold.
CALLS = {
    "covariance": (lambda: [normprox.sparse_inverse_covariance(S, 0.1, return_info=True)[2]], COVARIANCE),
    "covariance path": (lambda: normprox.sparse_inverse_covariance(S, np.array([0.3, 0.1]), return_info=True)[2],
                        COVARIANCE),
    "regression": (lambda: [normprox.multitask_regression(A, Y, 1.0, 2, return_info=True)[1]], REGRESSION),
    "regression path": (lambda: normprox.multitask_regression(A, Y, 1.0, 1.5, path_length=3, return_info=True)[1],
                        REGRESSION),
    "covariance estimator": (lambda: [normprox.SparseInverseCovariance(alpha=0.1).fit(Z).info_], COVARIANCE),
    "regression estimator": (lambda: [normprox.MultiTaskRegression(alpha=0.05).fit(A, Y).info_], REGRESSION),
    "covariance selection": (lambda: [normprox.information_criterion(Z, n_alphas=3).info], COVARIANCE),
    "regression selection": (lambda: [normprox.MultiTaskRegressionCV(cv=3, n_alphas=3).fit(A, Y).info_],
                             REGRESSION),
}


@pytest.mark.parametrize("name", CALLS)
def test_every_solver_tells_how_it_ended_in_one_shape(name):
    call, fields = CALLS[name]
    infos = call()
    assert len(infos) == (2 if name == "covariance path" else 3 if name == "regression path" else 1)
    for info in infos:
        assert [field.name for field in dataclasses.fields(info)] == fields
        assert isinstance(info.converged, bool)
        assert isinstance(info.reason, str) and info.reason
        assert isinstance(info.message, str) and info.message
        assert isinstance(info.iterations, int) and info.iterations >= 0
    with pytest.raises(normprox.ArgumentValueError) as refused:
        normprox.multitask_regression(A, Y, -1.0, 2)
    assert refused.value.identifier == "multitask_regression:invalidLambda"
    assert normprox.normprox(np.array([[3.0, -1.0]]), 1.0, 1).tolist() == [[2.0, 0.0]]


def test_messages_say_why_a_solve_ended():
    rng = np.random.default_rng(2)
    A, Y = rng.standard_normal((30, 8)), rng.standard_normal((30, 3))
    with pytest.warns(normprox.ConvergenceWarning):
        _, infos = normprox.multitask_regression(A, Y, 1.0, 1.5, path_length=2, max_iterations=3, tolerance=1e-14,
                                                 return_info=True)
    assert [info.converged for info in infos] == [True, False]
    assert infos[1].message.startswith("the iteration limit (3) came before the duality gap met the tolerance")
    _, info = normprox.multitask_regression(A, Y, 2.0, 2, return_info=True)
    assert info.converged
    assert info.message == f"the duality gap met the tolerance after {info.iterations} iterations"
