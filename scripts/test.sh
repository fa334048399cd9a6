#!/usr/bin/env bash
# Runs every test: the C++ suites in Release, Debug and sanitizer builds (the
# threaded ones under ThreadSanitizer too), the
# Octave suites through the real host, one fixed set of calls compared to the
# bit across those builds and an mkoctfile build, short runs of the fuzz
# targets, and one run of the Octave tests under valgrind's memcheck. Every
# stage runs; the last line counts the tests and checks that passed and failed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh" test
jobs=$(nproc)
passed=0
failed=0

# Runs ctest in a build tree and adds its counts to the totals.
run_ctest() {
  local dir=$1
  shift
  (cd "$dir" && ctest --output-on-failure -j "$jobs" "$@") 2>&1 | tee "$dir/ctest.log" || true
  local summary
  summary=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests failed out of [0-9]+' "$dir/ctest.log" | tail -1)
  if [ -z "$summary" ]; then
    failed=$((failed + 1))
    return
  fi
  local failures total
  failures=$(echo "$summary" | sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\1/')
  total=$(echo "$summary" | sed -E 's/.* out of ([0-9]+).*/\1/')
  passed=$((passed + total - failures))
  failed=$((failed + failures))
}

# Labels a stage in the output, with the time since the start.
stage() { echo "== $* (at ${SECONDS} s)"; }

# Runs one check that prints its own verdict, counting it once.
run_check() {
  if "$@"; then passed=$((passed + 1)); else failed=$((failed + 1)); fi
}

stage "Release build: C++ suites through the stand-in host, Octave suites through the real host"
"$root/scripts/build.sh" "$root/build" -DCMAKE_BUILD_TYPE=Release
run_ctest "$root/build"

stage "Debug build: C++ suites"
"$root/scripts/build.sh" "$root/build-debug" -DCMAKE_BUILD_TYPE=Debug -DBUILD_OCTAVE_MODULES=OFF \
  -DBUILD_BENCHMARKS=OFF
run_ctest "$root/build-debug" -L unit

stage "AddressSanitizer + UndefinedBehaviorSanitizer build: C++ suites (any report fails its test)"
"$root/scripts/build.sh" "$root/build-sanitize" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSANITIZE=ON \
  -DBUILD_OCTAVE_MODULES=OFF -DBUILD_BENCHMARKS=OFF
UBSAN_OPTIONS=print_stacktrace=1 run_ctest "$root/build-sanitize" -L unit

stage "ThreadSanitizer build: the threaded row-driver and selection tests (any report fails its test)"
mkdir -p "$root/build-tsan"
cmake -S "$root" -B "$root/build-tsan" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSANITIZE_THREADS=ON \
  -DBUILD_OCTAVE_MODULES=OFF -DBUILD_BENCHMARKS=OFF >"$root/build-tsan/configure.log" 2>&1 || {
  cat "$root/build-tsan/configure.log"
  exit 1
}
cmake --build "$root/build-tsan" -j "$jobs" --target normprox_options_test selection_test
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" run_ctest "$root/build-tsan" -R '^(Row|Execution\.)'

stage "Bit stability: one fixed set of calls in the Release, Debug and sanitizer builds and through Octave"
run_check "$root/scripts/bits.sh" "$root/build/bits" "$root/build" "$root/build-debug" "$root/build-sanitize"

stage "Fuzzing: one libFuzzer target per kernel rule, clang with ASan + UBSan, fixed runs from a fixed seed"
run_check "$root/scripts/fuzz.sh" "$root/build-fuzz"

stage "Python package: installed into a virtual environment with pip, pytest run from outside the tree"
run_check "$root/scripts/python_test.sh" "$root/build-python/venv"

stage "valgrind memcheck: the Octave host and bad-call tests with the Release modules"
memcheck() {
  "$root/scripts/memcheck.sh" "$root/build" >"$root/build/memcheck.out" 2>&1 || {
    cat "$root/build/memcheck.out"
    return 1
  }
  grep -E 'blocks passed|^memcheck:' "$root/build/memcheck.out"
}
run_check memcheck

echo "$passed passed, $failed failed (${SECONDS} s)"
[ "$failed" -eq 0 ]
