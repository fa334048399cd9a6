"""The graph of a chain-structured precision matrix recovered from samples by
SparseInverseCovariance, its penalty chosen by 3-fold cross-validation with
GridSearchCV. Writes a figure of the true and estimated adjacency to the
folder given (default: figures/ beside this file) and ends with a one-line
verdict.

    python3 sparse_inverse_covariance.py [FOLDER]
"""

import pathlib
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402
from sklearn.model_selection import GridSearchCV  # noqa: E402

import normprox  # noqa: E402


def main(folder):
    folder.mkdir(parents=True, exist_ok=True)
    rng = np.random.default_rng(3)
    p, n = 30, 400
    precision = np.eye(p) + 0.45 * (np.eye(p, k=1) + np.eye(p, k=-1))
    X = rng.standard_normal((n, p)) @ np.linalg.cholesky(np.linalg.inv(precision)).T

    search = GridSearchCV(normprox.SparseInverseCovariance(), {"alpha": np.geomspace(0.01, 0.5, 8)}, cv=3).fit(X)
    model = search.best_estimator_
    estimated = np.abs(model.precision_) > 1e-4
    true_edges = precision != 0
    found = np.sum(estimated & true_edges & ~np.eye(p, dtype=bool)) // 2
    spurious = np.sum(estimated & ~true_edges) // 2
    print(f"alpha {search.best_params_['alpha']:.4g} by cross-validation: {model.n_iter_} Newton steps, "
          f"{found} of {p - 1} chain edges, {spurious} others")

    figure, axes = plt.subplots(1, 2, figsize=(9, 4.5))
    for axis, matrix, title in ((axes[0], true_edges, "True adjacency (chain)"),
                                (axes[1], estimated, f"Estimated, alpha = {search.best_params_['alpha']:.3g}")):
        axis.imshow(matrix, cmap="Greys", interpolation="nearest")
        axis.set(title=title, xlabel="variable", ylabel="variable")
    figure.tight_layout()
    figure.savefig(folder / "sparse_inverse_covariance.png", dpi=100)
    ok = found == p - 1
    print(f"sparse inverse covariance: {'every chain edge recovered' if ok else 'CHAIN NOT RECOVERED'}")
    return ok


if __name__ == "__main__":
    here = pathlib.Path(__file__).resolve().parent / "figures"
    sys.exit(0 if main(pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else here) else 1)
