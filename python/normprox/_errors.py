"""The package's errors and warnings.

Every refused argument raises an ``ArgumentTypeError`` (a ``TypeError``) or an
``ArgumentValueError`` (a ``ValueError``) whose ``identifier`` is the Octave
module's, ``module:reason``, and whose message names the argument and what was
expected.
"""

try:
    from sklearn.exceptions import ConvergenceWarning as _ConvergenceBase
except ImportError:  # scikit-learn is optional
    _ConvergenceBase = UserWarning


class ConvergenceWarning(_ConvergenceBase):
    """An iterative rule ran out of iterations; the text is the console's report."""


class NormproxError(Exception):
    """Base of the package's errors; ``identifier`` is ``module:reason``."""

    def __init__(self, identifier, message):
        super().__init__(message)
        self.identifier = identifier

    def __reduce__(self):
        # Kept whole when a Dask worker sends it back.
        return type(self), (self.identifier, self.args[0])


class ArgumentTypeError(NormproxError, TypeError):
    """An argument of the wrong type or dtype."""


class ArgumentValueError(NormproxError, ValueError):
    """An argument of the right type with a wrong shape, layout or value."""


class OutOfMemory(NormproxError, MemoryError):
    """A kernel could not have its scratch memory."""


# Shown as normprox.<name> in tracebacks, where users meet them.
for _error in (ConvergenceWarning, NormproxError, ArgumentTypeError, ArgumentValueError, OutOfMemory):
    _error.__module__ = "normprox"
