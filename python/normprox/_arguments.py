"""Readers of the wrappers' arguments: each returns the value in the form the
kernels take, or raises the package's error naming the argument."""

import math
import numbers

import numpy as np

from ._errors import ArgumentTypeError, ArgumentValueError

# Sizes at or above this do not fit the kernels' 32-bit counts.
SIZE_LIMIT = 2**31


def format_number(value):
    """A number as the Octave module writes it in messages."""
    if math.isnan(value):
        return "NaN"
    if math.isinf(value):
        return "Inf" if value > 0 else "-Inf"
    return repr(float(value))


def describe(value):
    """What a value is, for messages: 'a float32 array of shape (2, 3)', 'a list'."""
    if isinstance(value, np.ndarray):
        return f"a {value.dtype} array of shape {value.shape}"
    article = "an" if type(value).__name__[0] in "aeiou" else "a"
    return f"{article} {type(value).__name__}"


def is_real_number(value):
    """A real scalar of a numeric type (bool excluded, as Octave's logicals are)."""
    if isinstance(value, (bool, np.bool_)):
        return False
    return isinstance(value, numbers.Real) or (
        isinstance(value, np.ndarray) and value.size == 1 and value.dtype.kind in "iuf"
    )


def read_real(value, module, name):
    """A real number of any numeric type, or a one-element real numeric array."""
    if not is_real_number(value):
        raise ArgumentTypeError(f"{module}:invalid{name[0].upper()}{name[1:]}",
                                f"{name} must be a real numeric scalar, got {describe(value)}")
    return float(value.reshape(())) if isinstance(value, np.ndarray) else float(value)


def read_float_array(value, identifier, name):
    """A float64 numpy array, as it is."""
    if not isinstance(value, np.ndarray):
        raise ArgumentTypeError(identifier, f"{name} must be a float64 numpy array, got {describe(value)}")
    if value.dtype != np.float64:
        raise ArgumentTypeError(identifier, f"{name} must have dtype float64 (native byte order), got {value.dtype}")
    return value


def read_matrix(value, identifier, name):
    """A 2-D float64 array that is C- or F-contiguous: used where it lies."""
    read_float_array(value, identifier, name)
    if value.ndim != 2:
        raise ArgumentValueError(identifier, f"{name} must be a 2-D matrix, got shape {value.shape}")
    if not (value.flags.c_contiguous or value.flags.f_contiguous):
        raise ArgumentValueError(identifier, f"{name} must be C- or F-contiguous, got strides {value.strides} "
                                             f"(np.ascontiguousarray({name}) makes a contiguous copy)")
    return value
