#!/usr/bin/env bash
# The update component's signature check against the minisign tool verifying the same pre-hashed
# signature over the same 256 MiB file in the page cache (best of 3 each, whole processes).
set -euo pipefail
bin="$VELKO_BUILD/bench/update_bench"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

cd "$tmp"
minisign -G -W -p key.pub -s key.sec >/dev/null
head -c $((256 * 1024 * 1024)) /dev/urandom >installer
minisign -S -s key.sec -m installer -x installer.minisig -t "version:1.0.2" >/dev/null
cat installer >/dev/null

best() { # best wall time of three runs of the command given
  local best_time=1e9
  for _ in 1 2 3; do
    local start end
    start=$(date +%s.%N)
    "$@" >/dev/null
    end=$(date +%s.%N)
    best_time=$(echo "$end - $start" | bc -l | awk -v b="$best_time" '{print ($1 < b) ? $1 : b}')
  done
  echo "$best_time"
}

ours=$(best "$bin" verify installer installer.minisig key.pub)
theirs=$(best minisign -V -q -p key.pub -x installer.minisig -m installer)
awk -v o="$ours" -v t="$theirs" 'BEGIN { printf "signature_verify_vs_minisign: %.2f (target >= 1.0)\n", t / o }'
