"""What the wrappers check themselves: only the arguments of Python's own,
which no other host has (normprox's ``out``, normprox.dask's V); every other
argument is checked by the call layer in C++."""

import numpy as np

from ._errors import ArgumentTypeError, ArgumentValueError


def describe(value):
    """What a value is, for messages: 'a float32 array of shape (2, 3)', 'a list'."""
    if isinstance(value, np.ndarray):
        return f"a {value.dtype} array of shape {value.shape}"
    article = "an" if type(value).__name__[0] in "aeiou" else "a"
    return f"{article} {type(value).__name__}"


def read_matrix(value, identifier, name):
    """A 2-D float64 array that is C- or F-contiguous: used where it lies."""
    if not isinstance(value, np.ndarray):
        raise ArgumentTypeError(identifier, f"{name} must be a float64 numpy array, got {describe(value)}")
    if value.dtype != np.float64:
        raise ArgumentTypeError(identifier, f"{name} must have dtype float64 (native byte order), got {value.dtype}")
    if value.ndim != 2:
        raise ArgumentValueError(identifier, f"{name} must be a 2-D matrix, got shape {value.shape}")
    if not (value.flags.c_contiguous or value.flags.f_contiguous):
        raise ArgumentValueError(identifier, f"{name} must be C- or F-contiguous, got strides {value.strides} "
                                             f"(np.ascontiguousarray({name}) makes a contiguous copy)")
    return value
