#!/usr/bin/env bash
# Builds Release, runs both benchmark suites and the Octave comparison, and
# prints their tables on standard output (the runs' own reports go to standard
# error): bench/run_benchmarks.sh [BUILD_DIR], by default build-bench.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-bench}
"$root/scripts/build.sh" "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_BENCHMARKS=ON >&2

echo "## normprox against its limits (C++)"
"$build/bench/normprox_bench" --benchmark_color=false
echo
echo "## normprox on threads, beside a copy of the same bytes (C++)"
"$build/bench/threads_bench"
echo
echo "## The accurate general-q rule, and both rules' accuracy (C++)"
"$build/bench/accurate_bench"
echo
echo "## The certificate of the default general-q rows (C++)"
"$build/bench/certificate_bench"
echo
echo "## quadsweep against the chain of its coefficient sums (C++)"
"$build/bench/quadsweep_bench" --benchmark_color=false
echo
echo "## normprox from Octave, beside the vectorised Octave equivalents"
octave-cli --no-gui --norc --no-history --quiet \
  --eval "addpath('$root/bench'); octave_bench('$build/octave')"
