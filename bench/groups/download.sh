#!/usr/bin/env bash
# Figure of the blob download: our download_blob against curl -o fetching the same 1 GiB blob from
# the same loopback nginx into the same folder (tmpfs where there is one), best of 3 each.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/nginx.sh"
bin="$VELKO_BUILD/bench/download_bench"
base_tmp=/dev/shm
[ -d "$base_tmp" ] && [ -w "$base_tmp" ] || base_tmp=${TMPDIR:-/tmp}
tmp=$(mktemp -d "$base_tmp/velko-download.XXXXXX")
trap 'nginx_stop; rm -rf "$tmp"' EXIT

size=$((1024 * 1024 * 1024))
key=$(printf 'ab%062d' 0)
mkdir -p "$tmp/content/blobs/ab" "$tmp/out"
head -c "$size" /dev/urandom >"$tmp/content/blobs/ab/$key.zip"
nginx_start "$tmp/content" >/dev/null
base="http://127.0.0.1:$NGINX_PORT"

# Best of 3 wall-clock seconds of curl writing a fresh file.
theirs=1e9
for _ in 1 2 3; do
  rm -f "$tmp/out/curl.zip"
  start=$(date +%s.%N)
  curl -sSf -o "$tmp/out/curl.zip" "$base/blobs/ab/$key.zip"
  end=$(date +%s.%N)
  theirs=$(awk -v s="$start" -v e="$end" -v b="$theirs" 'BEGIN { d = e - s; print (d < b) ? d : b }')
done
rm -f "$tmp/out/curl.zip"
ours=$("$bin" "$base" "$key" "$size" "$tmp/out/ours.zip")

# Throughput ours / curl = curl's time / ours.
if [ -n "${VELKO_BENCH_VERBOSE:-}" ]; then echo "curl ${theirs}s, ours ${ours}s" >&2; fi
awk -v o="$ours" -v t="$theirs" 'BEGIN { printf "download_vs_curl: %.2f (target >= 0.9)\n", t / o }'
