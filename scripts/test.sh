#!/usr/bin/env bash
# Runs every test: the C++ suites in a Release build and in a Debug build
# under AddressSanitizer and UndefinedBehaviorSanitizer (the threaded ones under
# ThreadSanitizer too), the Octave suites through the real host, one fixed set
# of calls compared to the bit across those builds and an mkoctfile build,
# short runs of the fuzz targets, the Python package's tests, and one run of
# the Octave tests under valgrind's memcheck. Every stage runs; the last line
# counts the tests and checks that passed and failed. docs/testing.md lists the
# stages and what each costs.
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

# The checks that need nothing but the Release tree run beside the later
# stages, one after another: the memcheck run, the fuzz targets and the Python
# package. On two cores they take up the time that those stages leave idle
# (configuring, linking, a long test alone at the end of a ctest run). None of
# them runs beside the Release tree's Octave suites, whose Ctrl-C tests time
# a signal. Each writes to its own log; their output and verdicts come after
# the last stage.
memcheck_check() {
  "$root/scripts/memcheck.sh" "$root/build" >"$root/build/memcheck.out" 2>&1 || {
    cat "$root/build/memcheck.out"
    return 1
  }
  grep -E 'blocks passed|^memcheck:' "$root/build/memcheck.out"
}
fuzz_check() { "$root/scripts/fuzz.sh" "$root/build-fuzz"; }
python_check() { "$root/scripts/python_test.sh" "$root/build-python/venv"; }
side_checks=(
  "memcheck_check:valgrind memcheck: the Octave host and bad-call tests with the Release modules"
  "fuzz_check:Fuzzing: one libFuzzer target per kernel rule, clang with ASan + UBSan, fixed runs from a fixed seed"
  "python_check:Python package: installed into a virtual environment with pip, pytest run from outside the tree"
)
side_logs="$root/build/side-checks"
side_pid=
start_side_checks() {
  rm -rf "$side_logs"
  mkdir -p "$side_logs"
  echo "== Started beside the stages below (at ${SECONDS} s): ${side_checks[*]%%:*}"
  (
    for entry in "${side_checks[@]}"; do
      check=${entry%%:*}
      start=$SECONDS
      status=0
      "$check" >"$side_logs/$check.log" 2>&1 || status=$?
      echo "$status $start $SECONDS" >"$side_logs/$check.status"
    done
  ) &
  side_pid=$!
}
finish_side_checks() {
  wait "$side_pid" || true
  side_pid=
  local entry check status start end
  for entry in "${side_checks[@]}"; do
    check=${entry%%:*}
    read -r status start end <"$side_logs/$check.status" || status=1
    echo "== ${entry#*:} (beside the stages above, from ${start:-?} s to ${end:-?} s)"
    cat "$side_logs/$check.log"
    if [ "$status" -eq 0 ]; then passed=$((passed + 1)); else failed=$((failed + 1)); fi
  done
}
# A stage that stops the script still lets the side checks end and show theirs.
trap '[ -z "$side_pid" ] || finish_side_checks' EXIT

# No tree here builds the Google Benchmark suites: they are built where they
# run, by bench/run_benchmarks.sh (build-bench/), or with -DBUILD_BENCHMARKS=ON.
stage "Release build: C++ suites through the stand-in host, Octave suites through the real host"
"$root/scripts/build.sh" "$root/build" -DCMAKE_BUILD_TYPE=Release -DBUILD_BENCHMARKS=OFF
run_ctest "$root/build"

start_side_checks

# One tree serves both: -O0 with assertions compiles the suites three times
# faster under the sanitizers than -O2 does, and runs them about as fast.
stage "Debug build with AddressSanitizer + UndefinedBehaviorSanitizer: C++ suites, assertions on (any report fails its test)"
"$root/scripts/build.sh" "$root/build-debug" -DCMAKE_BUILD_TYPE=Debug -DSANITIZE=ON \
  -DBUILD_OCTAVE_MODULES=OFF -DBUILD_BENCHMARKS=OFF
UBSAN_OPTIONS=print_stacktrace=1 run_ctest "$root/build-debug" -L unit

stage "ThreadSanitizer build: the threaded C++ suites (any report fails its test)"
mkdir -p "$root/build-tsan"
cmake -S "$root" -B "$root/build-tsan" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSANITIZE_THREADS=ON \
  -DBUILD_OCTAVE_MODULES=OFF -DBUILD_BENCHMARKS=OFF >"$root/build-tsan/configure.log" 2>&1 || {
  cat "$root/build-tsan/configure.log"
  exit 1
}
cmake --build "$root/build-tsan" -j "$jobs" --target threaded_tests
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" run_ctest "$root/build-tsan" -L threads

stage "Bit stability: one fixed set of calls in the Release and Debug builds and through Octave"
NORMPROX_PACKAGE_MODULES="$root/build/tests/usage/package_modules" \
  run_check "$root/scripts/bits.sh" "$root/build/bits" "$root/build" "$root/build-debug"

finish_side_checks

# The CPU time of all the stages (bash's times: this shell and every process
# it has waited for; written to a file, since a pipe's subshell has waited for
# none). Half of it is about what a two-core machine takes.
times >"$root/build/times.txt"
awk 'NR == 2 { for (i = 1; i <= 2; i++) { split($i, t, /[ms]/); cpu[i] = t[1] * 60 + t[2] }
               printf "CPU time: %.0f s user, %.0f s system\n", cpu[1], cpu[2] }' "$root/build/times.txt"
echo "$passed passed, $failed failed (${SECONDS} s)"
[ "$failed" -eq 0 ]
