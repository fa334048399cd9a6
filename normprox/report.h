#pragma once
// The last line of every failure report that the iterative rules print.

namespace normprox {

constexpr char contactLine[] =
    "\n Please report this, with the inputs that caused it, to the normprox maintainers "
    "(project issue tracker).";

}  // namespace normprox
