#!/usr/bin/env bash
# Runs every test: the C++ suites in Release, Debug and sanitizer builds, and the
# Octave suites through the real host.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
jobs=$(nproc)

echo "== Release build: C++ suites through the stand-in host, Octave suites through the real host"
"$root/scripts/build.sh" "$root/build" -DCMAKE_BUILD_TYPE=Release
(cd "$root/build" && ctest --output-on-failure -j "$jobs")

echo "== Debug build: C++ suites"
"$root/scripts/build.sh" "$root/build-debug" -DCMAKE_BUILD_TYPE=Debug -DBUILD_OCTAVE_MODULES=OFF
(cd "$root/build-debug" && ctest -L unit --output-on-failure -j "$jobs")

echo "== AddressSanitizer + UndefinedBehaviorSanitizer build: C++ suites"
"$root/scripts/build.sh" "$root/build-sanitize" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSANITIZE=ON \
  -DBUILD_OCTAVE_MODULES=OFF
(cd "$root/build-sanitize" && ctest -L unit --output-on-failure -j "$jobs")
