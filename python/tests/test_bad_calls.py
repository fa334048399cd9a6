"""The shared table of bad calls (tests/calls/bad_calls.txt) through the Python
package: each call raises the table's identifier, as the Octave modules and
the stand-in host do, and the package keeps working."""

import re
from pathlib import Path

import numpy as np
import pytest

import normprox
from normprox import _core, selection

TABLE = Path(__file__).resolve().parents[2] / "tests" / "calls" / "bad_calls.txt"

FORMS = {
    "eye": lambda n: np.eye(n),
    "ones": lambda *sizes: np.ones(sizes * 2 if len(sizes) == 1 else sizes),
    "zeros": lambda *sizes: np.zeros(sizes * 2 if len(sizes) == 1 else sizes),
    "Inf": np.inf,
    "NaN": np.nan,
    "true": True,
    "false": False,
}


def split_top_level(text):
    """The comma-separated parts of an argument list, outside brackets and quotes."""
    parts, depth, quoted, start = [], 0, False, 0
    for i, c in enumerate(text):
        if c == "'":
            quoted = not quoted
        elif not quoted and c in "([":
            depth += 1
        elif not quoted and c in ")]":
            depth -= 1
        elif not quoted and depth == 0 and c == ",":
            parts.append(text[start:i].strip())
            start = i + 1
    parts.append(text[start:].strip())
    return parts


def value_of(text):
    """A table value in Python's forms: [] is None, [a b; c d] a 2-D array,
    a 3-D array a (K, p, p) stack."""
    if text == "[]":
        return None
    literal = re.fullmatch(r"\[(.*)\]", text)
    if literal:
        rows = [[float(FORMS.get(v, v)) for v in row.split()] for row in literal.group(1).split(";")]
        return np.array(rows)
    value = eval(text, {"__builtins__": {}}, FORMS)
    if isinstance(value, np.ndarray) and value.ndim == 3:
        value = np.moveaxis(value, 2, 0)
    return value


def python_call(name, inputs):
    """The call of the table as Python makes it: positional arguments, then the
    options as keywords named by the shared description."""
    if name == "quadsweep":  # its Octave order is S, Lambda, Mask, tol, sweeps, X, W[, seed]
        S, Lambda, Mask, tol, sweeps, X, W, *seed = inputs
        keywords = {"tol": tol, "sweeps": sweeps, "seed": seed[0] if seed else None}
        return lambda: normprox.quadsweep(S, Lambda, Mask, X, W, **keywords)
    spellings = _core.spellings[name]
    if name == "select_penalty":  # criterion, X or A and Y: the one route of every selection function
        count = 3 if len(inputs) > 2 and not isinstance(inputs[2], str) else 2
        keywords = {spellings[option]: value for option, value in zip(inputs[count::2], inputs[count + 1::2])}
        return lambda: selection._select(inputs[0], tuple(inputs[1:count]), keywords)
    positional = {"normprox": 3, "sparse_inverse_covariance": 2, "multitask_regression": 4}[name]
    keywords = {}
    for option, value in zip(inputs[positional::2], inputs[positional + 1::2]):
        if option == "Observed":
            value = value.T  # (K, p) in Python
        keywords[spellings[option]] = value
    return lambda: getattr(normprox, name)(*inputs[:positional], **keywords)


def table():
    for line in TABLE.read_text().splitlines():
        if line.strip() and not line.startswith("#"):
            name, identifier, inputs = (part.strip() for part in line.split("|"))
            yield pytest.param(name, identifier, inputs, id=f"{identifier} <- {inputs}")


@pytest.mark.parametrize("name, identifier, inputs", list(table()))
def test_each_bad_call_gets_the_identifier_of_the_table(name, identifier, inputs):
    call = python_call(name, [value_of(text) for text in split_top_level(inputs)])
    with pytest.raises(normprox.NormproxError) as caught:
        call()
    assert caught.value.identifier == identifier
    assert isinstance(caught.value, (TypeError, ValueError))
    np.testing.assert_array_equal(normprox.normprox(np.array([[3.0, -1.0]]), 1.0, 1), [[2.0, 0.0]])
