"""Choosing the penalty of a sparse inverse covariance three ways on one data
set drawn from a chain-structured precision: cross-validation
(SparseInverseCovarianceCV, GraphicalLassoCV's search), EBIC along one path
(information_criterion) and stability selection (stability_selection, StARS
as R's huge). Writes a figure of the CV curve with its error bars, the BIC
and EBIC curves, the StARS instability and the chosen graphs to the folder
given (default: figures/ beside this file), and ends with a one-line verdict.

    python3 penalty_selection.py [FOLDER]
"""

import pathlib
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402

import normprox  # noqa: E402


def edges_of(precision):
    return np.abs(np.triu(precision, 1)) > 0


def draw_graph(axis, adjacency, truth, title):
    """The variables on a circle; found chain edges black, spurious ones red."""
    p = adjacency.shape[0]
    angle = 2 * np.pi * np.arange(p) / p
    x, y = np.cos(angle), np.sin(angle)
    for i, j in zip(*np.nonzero(adjacency)):
        axis.plot([x[i], x[j]], [y[i], y[j]], color="black" if truth[i, j] else "tab:red", lw=1.2)
    axis.scatter(x, y, s=25, color="tab:blue", zorder=3)
    axis.set(title=title, aspect="equal", xticks=[], yticks=[])


def main(folder):
    folder.mkdir(parents=True, exist_ok=True)
    rng = np.random.default_rng(5)
    p, n = 20, 200
    precision = np.eye(p) + 0.45 * (np.eye(p, k=1) + np.eye(p, k=-1))
    X = rng.standard_normal((n, p)) @ np.linalg.cholesky(np.linalg.inv(precision)).T
    truth = edges_of(precision)

    cv = normprox.SparseInverseCovarianceCV(alphas=6, n_refinements=3, cv=normprox.KFold(5, seed=1)).fit(X)
    criterion = normprox.information_criterion(X, n_alphas=25, ratio=0.02, gamma=0.5)
    stars = normprox.stability_selection(X, n_alphas=25, ratio=0.02, n_subsamples=20, beta=0.1, n_jobs=4)

    chosen = {"cross-validation": (cv.alpha_, cv.precision_), "EBIC (gamma 0.5)": (criterion.alpha,
                                                                                 criterion.precision),
              "StARS (beta 0.1)": (stars.alpha, stars.precision)}
    found = {}
    for name, (alpha, estimate) in chosen.items():
        edges = edges_of(estimate)
        found[name] = (np.sum(edges & truth), np.sum(edges & ~truth))
        print(f"{name:>18}: alpha {alpha:.4f}, {found[name][0]} of {p - 1} chain edges, {found[name][1]} others")

    figure, axes = plt.subplots(2, 3, figsize=(14, 8.5))
    results = cv.cv_results_
    axis = axes[0, 0]
    axis.errorbar(results["alphas"], results["mean_test_score"], yerr=results["std_test_score"], fmt="o-", ms=3,
                  capsize=2)
    axis.axvline(cv.alpha_, color="tab:red", ls="--", label=f"alpha_ = {cv.alpha_:.3f}")
    axis.set(xscale="log", xlabel="alpha", ylabel="held-out log-likelihood", title="5-fold cross-validation")
    axis.legend()
    axis = axes[0, 1]
    axis.plot(criterion.alphas, criterion.bic, "o-", ms=3, label="BIC")
    axis.plot(criterion.alphas, criterion.ebic, "s-", ms=3, label="EBIC, gamma = 0.5")
    axis.axvline(criterion.alpha, color="tab:red", ls="--", label=f"chosen {criterion.alpha:.3f}")
    axis.set(xscale="log", xlabel="alpha", ylabel="criterion", title="Information criteria on one path")
    axis.legend()
    axis = axes[0, 2]
    axis.plot(stars.alphas, stars.instability, "o-", ms=3)
    axis.axhline(0.1, color="grey", ls=":", label="beta = 0.1")
    axis.axvline(stars.alpha, color="tab:red", ls="--", label=f"chosen {stars.alpha:.3f}")
    axis.set(xscale="log", xlabel="alpha", ylabel="instability", title="StARS, 20 subsamples")
    axis.legend()
    for axis, (name, (alpha, estimate)) in zip(axes[1], chosen.items()):
        draw_graph(axis, edges_of(estimate), truth, f"{name}: {found[name][0]} chain edges, {found[name][1]} others")
    figure.tight_layout()
    figure.savefig(folder / "penalty_selection.png", dpi=90)
    ok = all(chain == p - 1 for chain, _ in found.values()) and found["StARS (beta 0.1)"][1] <= found[
        "cross-validation"][1]
    print(f"penalty selection: {'every criterion recovers the chain' if ok else 'CHAIN NOT RECOVERED'}")
    return ok


if __name__ == "__main__":
    sys.exit(0 if main(pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else
                       pathlib.Path(__file__).resolve().parent / "figures") else 1)
