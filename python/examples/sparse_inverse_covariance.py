"""The graph of a chain-structured precision matrix recovered from samples:
the penalty chosen by EBIC along one warm-started path
(normprox.information_criterion), a criterion made for recovering the graph
(cross-validation, which judges the likelihood of new data, keeps many more
edges). Writes a figure of the true and estimated adjacency to the folder
given (default: figures/ beside this file) and ends with a one-line verdict
that counts what the figure shows.

    python3 sparse_inverse_covariance.py [FOLDER]
"""

import pathlib
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402

import normprox  # noqa: E402


def main(folder):
    folder.mkdir(parents=True, exist_ok=True)
    rng = np.random.default_rng(3)
    p, n = 30, 400
    precision = np.eye(p) + 0.3 * (np.eye(p, k=1) + np.eye(p, k=-1))
    X = rng.standard_normal((n, p)) @ np.linalg.cholesky(np.linalg.inv(precision)).T
    X = (X - X.mean(axis=0)) / X.std(axis=0)  # the penalty then speaks of correlations

    chosen = normprox.information_criterion(X, gamma=1.0)
    estimated = chosen.precision != 0
    true_edges = precision != 0
    off_diagonal = ~np.eye(p, dtype=bool)
    found = np.sum(estimated & true_edges & off_diagonal) // 2
    spurious = np.sum(estimated & ~true_edges) // 2
    print(f"alpha {chosen.alpha:.4g} by EBIC over {len(chosen.alphas)} penalties: {found} of {p - 1} chain edges, "
          f"{spurious} others")

    figure, axes = plt.subplots(1, 2, figsize=(9, 4.5))
    for axis, matrix, title in ((axes[0], true_edges, "True adjacency (chain)"),
                                (axes[1], estimated, f"Estimated, alpha = {chosen.alpha:.3g} (EBIC)")):
        axis.imshow(matrix, cmap="Greys", interpolation="nearest")
        axis.set(title=title, xlabel="variable", ylabel="variable")
    figure.tight_layout()
    figure.savefig(folder / "sparse_inverse_covariance.png", dpi=100)
    ok = found == p - 1 and spurious <= p // 10
    verdict = (f"every chain edge recovered, with {spurious} other edges" if ok else
               f"CHAIN NOT RECOVERED: {found} of {p - 1} chain edges, {spurious} others")
    print(f"sparse inverse covariance: {verdict}")
    return ok


if __name__ == "__main__":
    here = pathlib.Path(__file__).resolve().parent / "figures"
    sys.exit(0 if main(pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else here) else 1)
