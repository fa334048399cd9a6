#!/usr/bin/env bash
# Runs the modules' Octave host tests and the bad-call tests once under
# valgrind's memcheck, against the modules of a build tree:
#   scripts/memcheck.sh BUILD_DIR
# Octave's own reports are not the modules' concern: the run fails when the
# tests fail or when any error or definite leak has a frame in a module.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)
modules="$build/octave"
log="$build/memcheck.log"
tests=(
  "$root/tests/normprox/octave/normprox_host_test.m"
  "$root/tests/normprox/octave/normprox_rules_test.m"
  "$root/tests/normprox/octave/normprox_bad_calls_test.m"
  "$root/tests/quadsweep/octave/quadsweep_host_test.m"
  "$root/tests/quadsweep/octave/quadsweep_bad_calls_test.m"
)
run_all="status = 0;"
for test_file in "${tests[@]}"; do
  run_all+=" status = max (status, run_octave_test ('$test_file'));"
done

# Octave unloads the modules before the leak check: --keep-debuginfo keeps
# their frames named; full paths tell the project's sources apart.
valgrind --tool=memcheck --log-file="$log" --error-limit=no --num-callers=40 \
  --keep-debuginfo=yes --fullpath-after= \
  --leak-check=full --show-leak-kinds=definite --errors-for-leak-kinds=definite \
  octave-cli --no-gui --norc --no-history --quiet \
  --eval "addpath ('$modules'); addpath ('$root/tests/octave'); $run_all exit (status)"

# valgrind's records are blocks of lines separated by a blank one ("==pid== "
# alone); keep those with a frame in a module: its entry, its file, or a
# source of this project.
in_modules=$(awk -v sources="$root/(normprox|quadsweep|shared|matlab)/" '
  function report() {
    if (block ~ /mexFunction|(normprox|quadsweep)\.mex\)/ || block ~ sources) print block
    block = ""
  }
  /^==[0-9]+== $/ { report(); next }
  { block = block $0 "\n" }
  END { report() }
' "$log")
if [ -n "$in_modules" ]; then
  echo "memcheck: reports with frames in the modules (full log: $log):"
  echo "$in_modules"
  exit 1
fi
echo "memcheck: no invalid access, uninitialised use or definite leak in the modules ($(grep -c . "$log") log lines, all Octave's own)"
