#!/usr/bin/env bash
# Builds the modules for Octave and runs the examples with them; needs only a
# compiler, CMake and Octave (scripts/setup.sh build).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh" build
build="$root/build"
"$root/scripts/build.sh" "$build" -DCMAKE_BUILD_TYPE=Release
octave-cli --no-gui --norc --no-history --quiet \
  --eval "addpath('$build/octave'); addpath('$root/examples'); run_examples"
