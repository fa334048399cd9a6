#!/usr/bin/env bash
# Builds the fuzz targets with clang's libFuzzer (fuzz/) and gives each a short
# run of a fixed number of inputs from a fixed seed:
#   scripts/fuzz.sh BUILD_DIR [RUN_SCALE]
# RUN_SCALE multiplies every run count (default 1; raise it for a longer hunt).
# A property failure, a sanitizer report or an input taking more than 10 s
# stops the run; libFuzzer leaves the input in BUILD_DIR/findings.
#
# The same build tries the same inputs on every run: besides the seed, the
# corpus is never reloaded (reloading goes by the clock), and the addresses are
# the same each time, since the comparisons that steer the mutations include
# pointers: address space randomisation is off (setarch -R) where the system
# allows it, and the targets run with the same small environment, whose size
# moves the stack.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$1
scale=${2:-1}
mkdir -p "$build"
cmake -S "$root/fuzz" -B "$build" -DCMAKE_CXX_COMPILER=clang++ >"$build/configure.log" 2>&1 || {
  cat "$build/configure.log"
  exit 1
}
cmake --build "$build" -j "$(nproc)" >"$build/build.log" 2>&1 || {
  cat "$build/build.log"
  exit 1
}

# Runs per target, about 5 s each on one core (under 20 s for all five on
# two); the slow ones run whole bisections of up to 1000 steps per input.
targets=(
  "shrink_rows_fuzz 20000 512"
  "project_l1_ball_fuzz 200000 512"
  "solve_power_root_fuzz 200000 64"
  "shrink_lq_fuzz 3000 512"
  "compute_direction_fuzz 50000 4096"
)
fixed_addresses=(env -i PATH=/usr/bin:/bin)
if setarch "$(uname -m)" -R true 2>/dev/null; then
  fixed_addresses+=(setarch "$(uname -m)" -R)
else
  echo "fuzz: setarch -R is not allowed here; the inputs tried may differ from run to run"
fi
mkdir -p "$build/findings"
run_target() {
  local name=$1 runs=$(($2 * scale)) max_len=$3
  local corpus="$build/corpus/$name"
  rm -rf "$corpus" "$build/$name.failed"
  mkdir -p "$corpus"
  local start=$SECONDS
  if "${fixed_addresses[@]}" "$build/$name" -runs="$runs" -seed=1 -reload=0 -max_len="$max_len" -timeout=10 \
       -rss_limit_mb=2048 \
       -artifact_prefix="$build/findings/$name-" "$corpus" >"$build/$name.log" 2>&1; then
    echo "fuzz: $name passed $runs inputs in $((SECONDS - start)) s, corpus of $(find "$corpus" -type f | wc -l)"
  else
    touch "$build/$name.failed"
    echo "fuzz: $name FAILED (log: $build/$name.log)"
    grep -E -A3 "property violated|ERROR:|runtime error|Test unit written" "$build/$name.log" | head -20
  fi
}

# As many targets at once as there are cores.
for target in "${targets[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$(nproc)" ]; do wait -n || true; done
  # shellcheck disable=SC2086
  run_target $target &
done
wait
! compgen -G "$build/*.failed" >/dev/null
