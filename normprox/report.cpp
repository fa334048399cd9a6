/*
 * Formats each failure line in a stack buffer and hands it to the sink before returning; the
 * default sink prints the text unchanged to standard error.
 */
#include "report.h"

#include <cstdarg>
#include <cstdio>

namespace normprox {
namespace {

void writeToStandardError(void*, const Report& report) { std::fputs(report.text, stderr); }

}  // namespace

ReportSink standardErrorSink() { return {writeToStandardError, nullptr}; }

void deliverReport(const ReportSink& sink, Rule rule, const char* format, ...) {
  char text[256];
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(text, sizeof text, format, arguments);
  va_end(arguments);
  sink.deliver(sink.state, Report{rule, -1, text});
}

}  // namespace normprox
