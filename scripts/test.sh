#!/usr/bin/env bash
# Runs every test: the C++ suites and the Octave suites against the built modules.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"

build="$root/build"
echo "== Release build: C++ tests through the stand-in host, Octave tests through the real host"
"$root/scripts/build.sh" "$build" -DCMAKE_BUILD_TYPE=Release
(cd "$build" && ctest --output-on-failure -j "$(nproc)")
