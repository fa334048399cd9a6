#!/usr/bin/env bash
# Compares the results of one fixed set of calls (tests/reliability/bits_report)
# to the bit across builds:
#   scripts/bits.sh OUT_DIR MODULE_BUILD [OTHER_BUILD...]
# Each build tree's C++ program prints them; so does Octave through the modules
# of MODULE_BUILD, and through modules that build_modules compiles with
# mkoctfile and Octave's own CXXFLAGS (plus -ffp-contract=off). Every report
# must equal the first.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=$1
module_build=$(cd "$2" && pwd)
shift
mkdir -p "$out"
out=$(cd "$out" && pwd)

octave_report() {
  octave-cli --no-gui --norc --no-history --quiet \
    --eval "addpath ('$1'); addpath ('$root/tests/reliability/octave'); bits_report"
}

reports=()
for build in "$@"; do
  name=$(basename "$build")
  "$build/tests/reliability/bits_report" >"$out/$name.txt"
  reports+=("$out/$name.txt")
done
octave_report "$module_build/octave" >"$out/octave-cmake.txt"
reports+=("$out/octave-cmake.txt")
rm -rf "$out/mkoctfile"
octave-cli --no-gui --norc --no-history --quiet \
  --eval "addpath ('$root'); build_modules ('$out/mkoctfile');" >"$out/mkoctfile.log" 2>&1 || {
  cat "$out/mkoctfile.log"
  exit 1
}
octave_report "$out/mkoctfile" >"$out/octave-mkoctfile.txt"
reports+=("$out/octave-mkoctfile.txt")

status=0
for report in "${reports[@]:1}"; do
  if ! diff -q "${reports[0]}" "$report" >/dev/null; then
    echo "bits: $(basename "$report" .txt) differs from $(basename "${reports[0]}" .txt):"
    diff "${reports[0]}" "$report" | cut -c1-200 | head -20
    status=1
  fi
done
[ $status -eq 0 ] && echo "bits: $(wc -l <"${reports[0]}") calls give the same bits in:" \
  "$(for report in "${reports[@]}"; do basename "$report" .txt; done | paste -sd' ')"
exit $status
