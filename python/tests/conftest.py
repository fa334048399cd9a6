"""What the Python package's tests share: the cases stored from the Octave
modules, and the optimality conditions of a row shrinkage."""

import os
import signal
import threading
from pathlib import Path

import numpy as np
import pytest

import normprox

CASES_FILE = Path(__file__).parent / "data" / "octave_cases.txt"


def press_ctrl_c(after):
    """Sends this process a real SIGINT, as Ctrl-C at a terminal does, `after`
    seconds from now (from another thread, while the main thread is in a call).
    A process started with SIGINT ignored (nohup, a background job of a
    script) has no KeyboardInterrupt handler, and the call would run on for
    minutes: Python's own handler is put in place first."""
    if signal.getsignal(signal.SIGINT) is signal.SIG_IGN:
        signal.signal(signal.SIGINT, signal.default_int_handler)
    timer = threading.Timer(after, os.kill, (os.getpid(), signal.SIGINT))
    timer.start()
    return timer


def load_octave_cases():
    """The stored cases: [(kind, name, {array name: value})], each array as
    Octave held it (column-major values, shape as Octave's size), the console
    text as a string."""
    cases = []
    for line in CASES_FILE.read_text().splitlines():
        key, _, rest = line.partition(" ")
        if key == "case":
            kind, _, name = rest.partition(" ")
            cases.append((kind, name, {}))
        elif key == "console":
            cases[-1][2]["console"] = bytes.fromhex(rest).decode()
        elif key.endswith("_sha256"):
            cases[-1][2][key] = rest
        else:
            rows, columns, digits = (rest.split(" ") + [""])[:3]
            values = np.frombuffer(bytes.fromhex(digits), dtype=">f8").astype(np.float64)
            cases[-1][2][key] = values.reshape(int(rows), int(columns), order="F")
    return cases


def formula_matrix(M, N):
    """The matrix that the Octave cases make by mod(i*7919 + j*104729, 2001)/1000 - 1."""
    I, J = np.meshgrid(np.arange(M, dtype=float), np.arange(N, dtype=float), indexing="ij")
    return np.mod(I * 7919 + J * 104729, 2001) / 1000 - 1


def sha256_of(array):
    """The SHA-256 of an array's column-major bytes, as the Octave cases store it."""
    import hashlib

    return hashlib.sha256(np.asfortranarray(array).tobytes(order="F")).hexdigest()


def bits(array):
    """The bits of a float64 array's elements, for exact comparisons."""
    return np.ascontiguousarray(array).view(np.uint64)


def assert_same_bits(actual, expected):
    assert actual.shape == expected.shape
    different = bits(actual) != bits(expected)
    assert not different.any(), f"{different.sum()} elements differ, first at {np.argwhere(different)[0]}"


def dual_norm(values, q):
    """The norm dual to the q-norm, along the last axis."""
    if q == 1:
        return np.max(np.abs(values), axis=-1, initial=0.0)
    if normprox.rule_for(q) == "maxnorm":
        return np.sum(np.abs(values), axis=-1)
    p = q / (q - 1)
    return np.sum(np.abs(values) ** p, axis=-1) ** (1 / p)


def q_norm(values, q):
    if normprox.rule_for(q) == "maxnorm":
        return np.max(np.abs(values), axis=-1, initial=0.0)
    return np.sum(np.abs(values) ** q, axis=-1) ** (1 / q)


def assert_optimal(X, V, rho, q, tolerance):
    """Row i of X minimises 1/2 ||x - v_i||^2 + rho_i ||x||_q: the residual
    v_i - x_i lies in rho_i times the subdifferential of the norm at x_i, that
    is its dual norm is at most rho_i and its inner product with x_i reaches
    rho_i ||x_i||_q (Hoelder's inequality makes the two together exact)."""
    rho = np.broadcast_to(np.asarray(rho, dtype=float).reshape(-1), (V.shape[0],))
    residual = V - X
    scale = tolerance * (1.0 + np.abs(V).max(axis=1, initial=0.0))
    assert np.all(dual_norm(residual, q) <= rho + scale * np.sqrt(V.shape[1]))
    gap = rho * q_norm(X, q) - np.sum(residual * X, axis=1)
    assert np.all(np.abs(gap) <= scale * (1.0 + q_norm(X, q)) * V.shape[1])


@pytest.fixture(scope="session")
def octave_cases():
    return load_octave_cases()
