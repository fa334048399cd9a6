#!/usr/bin/env bash
# Compares the results of one fixed set of calls (tests/reliability/bits_report)
# to the bit across builds:
#   scripts/bits.sh OUT_DIR MODULE_BUILD [OTHER_BUILD...]
# Each build tree's C++ program prints them; so does Octave through the modules
# of MODULE_BUILD, and through modules that build_modules compiles with
# mkoctfile and Octave's own CXXFLAGS (plus -ffp-contract=off). Every report
# must equal the first. When NORMPROX_PACKAGE_MODULES names a folder, its
# modules are taken in place of those of build_modules: scripts/test.sh gives
# those that the Octave package's Makefile has just compiled with mkoctfile
# and the same flags in the usage test (build/tests/usage/package_modules).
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
mkoctfile_modules=${NORMPROX_PACKAGE_MODULES:-}
if [ -z "$mkoctfile_modules" ]; then
  mkoctfile_modules="$out/mkoctfile"
  rm -rf "$mkoctfile_modules"
  octave-cli --no-gui --norc --no-history --quiet \
    --eval "addpath ('$root'); build_modules ('$mkoctfile_modules');" >"$out/mkoctfile.log" 2>&1 || {
    cat "$out/mkoctfile.log"
    exit 1
  }
elif [ ! -e "$mkoctfile_modules/normprox.mex" ]; then
  echo "bits: no modules in $mkoctfile_modules (has the test that builds them failed?)"
  exit 1
fi
octave_report "$mkoctfile_modules" >"$out/octave-mkoctfile.txt"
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
