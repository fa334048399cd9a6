#!/usr/bin/env bash
# bench/one_output_bench.sh BEFORE AFTER: the call X = normprox(V, rho, q)
# through two builds of the module (the folders that hold them, say of two
# commits), each in Octave sessions of its own, taking turns three times; prints
# one Markdown table of the fastest time of each and their ratio.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
for turn in 1 2 3; do
  for side in before after; do
    folder=$1
    [ "$side" = after ] && folder=$2
    octave-cli --no-gui --norc --no-history --quiet \
      --eval "addpath('$root/bench'); one_output_bench('$folder')" >>"$out/$side" 2>/dev/null || true
  done
done
echo "| shape | q | before | after | after / before |"
echo "|---|---|---:|---:|---:|"
awk '
  FNR == NR { key = $1 " " $2; if (!(key in before) || $3 < before[key]) before[key] = $3; if (!(key in seen)) { seen[key] = 1; order[++n] = key } next }
  { key = $1 " " $2; if (!(key in after) || $3 < after[key]) after[key] = $3 }
  function us(s) { return s >= 1e-3 ? sprintf("%.2f ms", s * 1e3) : sprintf("%.1f µs", s * 1e6) }
  END { for (i = 1; i <= n; ++i) { k = order[i]; split(k, p, " "); printf "| %s | %s | %s | %s | %.2f |\n", p[1], p[2], us(before[k]), us(after[k]), after[k] / before[k] } }
' "$out/before" "$out/after"
