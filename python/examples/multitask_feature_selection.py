"""Group-sparse multi-task regression by FISTA with normprox.normprox as the
proximal step, for q = 2, the max norm and q = 1.5: the tasks share a few
features, which every q recovers. Writes two figures (the objective's distance
to its final value per iteration, and the recovered support) to the folder
given (default: figures/ beside this file) and ends with a one-line verdict.

    python3 multitask_feature_selection.py [FOLDER]
"""

import pathlib
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402

import normprox  # noqa: E402


def fista(A, Y, lam, q, iterations):
    """Minimises 1/2 ||A B - Y||^2 + lam sum_i ||B[i]||_q; the objective per iteration."""
    step = 1.0 / np.linalg.norm(A, 2) ** 2
    B = np.zeros((A.shape[1], Y.shape[1]))
    Z, t = B.copy(), 1.0
    objectives = []
    for _ in range(iterations):
        gradient = A.T @ (A @ Z - Y)
        previous = B
        B = normprox.normprox(Z - step * gradient, step * lam, q)
        t_next = (1 + np.sqrt(1 + 4 * t * t)) / 2
        Z = B + ((t - 1) / t_next) * (B - previous)
        t = t_next
        norms = np.max(np.abs(B), axis=1) if q == np.inf else np.sum(np.abs(B) ** q, axis=1) ** (1 / q)
        objectives.append(0.5 * np.sum((A @ B - Y) ** 2) + lam * np.sum(norms))
    return B, np.array(objectives)


def main(folder):
    folder.mkdir(parents=True, exist_ok=True)
    rng = np.random.default_rng(14)
    n, d, T, support = 80, 40, 6, [2, 7, 11, 23, 31]
    truth = np.zeros((d, T))
    truth[support] = rng.choice([-1.0, 1.0], (len(support), T)) * rng.uniform(1, 2, (len(support), T))
    A = rng.standard_normal((n, d))
    Y = A @ truth + 0.1 * rng.standard_normal((n, T))

    figure, (left, right) = plt.subplots(1, 2, figsize=(10, 4))
    recovered = {}
    for q, label in ((2.0, "q = 2"), (np.inf, "max norm"), (1.5, "q = 1.5")):
        lam = 0.3 * normprox.multitask_regression(A, Y, np.inf, q, return_info=True)[1].lambda_max
        B, objectives = fista(A, Y, lam, q, 150)
        reference = normprox.multitask_regression(A, Y, lam, q, tolerance=1e-12)
        final = 0.5 * np.sum((A @ reference - Y) ** 2) + lam * np.sum(
            np.max(np.abs(reference), axis=1) if q == np.inf else np.sum(np.abs(reference) ** q, axis=1) ** (1 / q))
        left.semilogy(np.maximum(objectives - final, 1e-16), label=label)
        recovered[label] = np.flatnonzero(np.any(np.abs(B) > 1e-8, axis=1))
        print(f"{label:>9}: support {recovered[label].tolist()}, objective {objectives[-1]:.10g} "
              f"(solver {final:.10g})")
    left.set(xlabel="FISTA iteration", ylabel="objective - optimum", title="Objective per iteration")
    left.legend()
    right.imshow(np.abs(truth.T), aspect="auto", cmap="Greys")
    for k, (label, rows) in enumerate(recovered.items()):
        right.scatter(rows, np.full(rows.size, -0.6 - 0.5 * k), marker="v", label=label)
    right.set(xlabel="feature", ylabel="task", title="True weights (shade) and recovered rows (marks)",
              ylim=(T - 0.5, -2.5))
    right.legend(loc="lower right", fontsize=8)
    figure.tight_layout()
    figure.savefig(folder / "multitask_feature_selection.png", dpi=100)
    ok = all(rows.tolist() == support for rows in recovered.values())
    print(f"multitask feature selection: {'every q recovers the support' if ok else 'SUPPORT NOT RECOVERED'}")
    return ok


if __name__ == "__main__":
    here = pathlib.Path(__file__).resolve().parent / "figures"
    sys.exit(0 if main(pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else here) else 1)
