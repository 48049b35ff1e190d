#!/usr/bin/env bash
# Figures of the content model: hashing against openssl, release reading against nlohmann's DOM
# parser, the reader's peak memory, and reading a packageManifest of many keys against nlohmann's.
set -euo pipefail
bin="$VELKO_BUILD/bench/manifest_bench"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# 1 GiB in the page cache for both hashers.
head -c $((1024 * 1024 * 1024)) /dev/urandom >"$tmp/blob"
cat "$tmp/blob" >/dev/null
ours=$("$bin" sha256 "$tmp/blob")
openssl_best=1e9
for _ in 1 2 3; do
  start=$(date +%s.%N)
  theirs=$(openssl dgst -sha256 -r "$tmp/blob")
  end=$(date +%s.%N)
  openssl_best=$(echo "$end - $start" | bc -l | awk -v b="$openssl_best" '{print ($1 < b) ? $1 : b}')
done
[ "${ours#* }" = "${theirs%% *}" ] || { echo "sha256_file disagrees with openssl" >&2; exit 1; }
awk -v o="${ours%% *}" -v t="$openssl_best" 'BEGIN { printf "sha256_file_vs_openssl: %.2f (target >= 0.95)\n", t / o }'

"$bin" read 20000 200000
"$bin" mem 20000 200000
"$bin" keys 1000000
