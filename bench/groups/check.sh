#!/usr/bin/env bash
# Figures of the install check: hashing every recorded file against openssl run in parallel and
# against the machine's hashing limit, and the size-only check against find reading every file's size.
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

# 1 GiB in 10,000 files. The baseline gives openssl its full strength: one process per processor,
# each hashing an equal share of the files, so process starts cost nothing worth counting.
cpus=$(nproc)
files=10000
bytes_per_file=$((1024 * 1024 * 1024 / files))
"$bin" make "$tmp/verify" "$files" "$bytes_per_file"
warm "$tmp/verify"
find "$tmp/verify" -type f -name '*.dds' -print0 >"$tmp/verify-list"
theirs=$(best_of_3 sh -c "xargs -0 -P$cpus -n $(((files + cpus - 1) / cpus)) openssl dgst -sha256 <'$tmp/verify-list'")
ours=$("$bin" run "$tmp/verify" verify)
awk -v o="$ours" -v t="$theirs" 'BEGIN { printf "check_verify_vs_openssl: %.2f (target >= 0.9)\n", t / o }'
rm -rf "$tmp/verify"

# The machine's limit for hashing: one openssl process's throughput on a 1 GiB file in the page
# cache, times the number of processors.
head -c $((1024 * 1024 * 1024)) /dev/urandom >"$tmp/blob"
cat "$tmp/blob" >/dev/null
single=$(best_of_3 openssl dgst -sha256 "$tmp/blob")
rm -f "$tmp/blob"
awk -v o="$ours" -v s="$single" -v n="$cpus" -v b=$((files * bytes_per_file)) 'BEGIN {
  printf "check_verify_vs_limit: %.2f (target >= 0.8)\n", (b / o) / (n * (1024 * 1024 * 1024) / s) }'

# 200,000 files; their content doesn't matter to a size-only check.
"$bin" make "$tmp/sizes" 200000 16
find "$tmp/sizes" -type f -printf '%s\n' >/dev/null # metadata in the cache
theirs=$(best_of_3 find "$tmp/sizes" -type f -printf '%s\n')
ours=$("$bin" run "$tmp/sizes" sizes)
awk -v o="$ours" -v t="$theirs" 'BEGIN { printf "check_sizes_vs_find: %.2f (target <= 1.5)\n", o / t }'
