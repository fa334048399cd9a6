#pragma once
// How the iterative rules hand their failure reports to the caller's sink.
#include "normprox.h"

namespace normprox {

// The last line of every failure report of the root solve and the bisection.
constexpr char contactLine[] =
    "\n Please report this, with the inputs that caused it, to the normprox maintainers "
    "(project issue tracker).";

// Formats one line of a report (printf rules, at most 255 characters) and
// delivers it with row -1: the row driver, which knows the row, stamps it on
// its way to the caller's sink. Takes no memory.
void deliverReport(const ReportSink& sink, Rule rule, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

}  // namespace normprox
