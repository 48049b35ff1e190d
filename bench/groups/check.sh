#!/usr/bin/env bash
# Figures of the install check: hashing every recorded file against openssl run in parallel, and
# the size-only check against find reading every file's size.
set -euo pipefail
bin="$VELKO_BUILD/bench/check_bench"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# Best of 3 wall-clock seconds of a command, its output discarded.
best_of_3() {
  local best=1e9 start end
  for _ in 1 2 3; do
    start=$(date +%s.%N)
    "$@" >/dev/null
    end=$(date +%s.%N)
    best=$(awk -v s="$start" -v e="$end" -v b="$best" 'BEGIN { d = e - s; print (d < b) ? d : b }')
  done
  echo "$best"
}

warm() { find "$1" -type f -print0 | xargs -0 cat >/dev/null; }

# 1 GiB in 10,000 files.
"$bin" make "$tmp/verify" 10000 $((1024 * 1024 * 1024 / 10000))
warm "$tmp/verify"
theirs=$(best_of_3 sh -c "find '$tmp/verify' -type f -print0 | xargs -0 -P$(nproc) -n 64 openssl dgst -sha256")
ours=$("$bin" run "$tmp/verify" verify)
awk -v o="$ours" -v t="$theirs" 'BEGIN { printf "check_verify_vs_openssl: %.2f (target >= 0.9)\n", t / o }'
rm -rf "$tmp/verify"

# 200,000 files; their content doesn't matter to a size-only check.
"$bin" make "$tmp/sizes" 200000 16
find "$tmp/sizes" -type f -printf '%s\n' >/dev/null # metadata in the cache
theirs=$(best_of_3 find "$tmp/sizes" -type f -printf '%s\n')
ours=$("$bin" run "$tmp/sizes" sizes)
awk -v o="$ours" -v t="$theirs" 'BEGIN { printf "check_sizes_vs_find: %.2f (target <= 1.5)\n", o / t }'
