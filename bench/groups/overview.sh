#!/usr/bin/env bash
# Figures of the simulator overview (bench/overview_bench.cpp builds it in-process):
#   overview_vs_find          an overview of a simulator whose Base Models package holds 50,000
#                             recorded files, all present, from a folder source / find reading every
#                             file's size in that package (best of 5 each, alternating, both timed
#                             by overview_bench)
#   overview_cached_requests  requests to nginx for the Base Models' channel pointer and release
#                             made by two overviews 10 s apart, counted in nginx's access log
#   overview_during_install   the overview's median time while a 1 GiB install from nginx downloads
#                             and stages on the same process's engine pool / its median time before
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/nginx.sh"
gen="$VELKO_BUILD/bench/velko-gen"
drive="$VELKO_BUILD/bench/velko-drive"
bench="$VELKO_BUILD/bench/overview_bench"

tmp=$(scratch_dir velko-overview 4)
trap 'nginx_stop; rm -rf "$tmp"' EXIT

json_field() { sed -n "s/.*\"$1\":\"\{0,1\}\([^,\"}]*\).*/\1/p"; }

# 50,000 files in 500 units, installed from a folder source into the simulator's Community folder.
addon=velko-traffic-base
home="$tmp/sim"
package="$home/Packages/Community/$addon"
"$gen" --out "$tmp/content" --addon "$addon" --channel stable --units 500 --files-per-unit 100 \
  --total-bytes $((100 * 1024 * 1024)) --compression store --seed 3 >/dev/null
"$drive" install --source "$tmp/content" --addon "$addon" --channel stable --folder "$package" >/dev/null

out=$("$bench" idle --home "$home" --source "$tmp/content" --runs 5)
ours=$(echo "$out" | json_field seconds)
theirs=$(echo "$out" | json_field find)
status=$(echo "$out" | json_field status)
[ "$status" = upToDate ] || echo "overview said $status, expected upToDate" >&2

# The same content from nginx, every request logged.
export NGINX_ACCESS_LOG="$tmp/access.log"
nginx_start "$tmp/content" >/dev/null
url="http://127.0.0.1:$NGINX_PORT"
"$bench" twice --home "$home" --source "$url" --interval-seconds 10 >/dev/null
requests=$(grep -c " /channels/$addon/\| /releases/$addon/" "$tmp/access.log" || true)
all_requests=$(grep -c . "$tmp/access.log" || true)

# 1 GiB for the Zudodov Adaduzoz's package folder, installed while the overviews run.
"$gen" --out "$tmp/content" --addon velko-traffic-injector --channel stable --units 64 --files-per-unit 125 \
  --total-bytes $((1024 * 1024 * 1024)) --compression deflate --seed 4 >/dev/null
out=$("$bench" during --home "$home" --source "$tmp/content" --install-source "$url" \
  --install-folder "$tmp/busy/velko-traffic-injector" --runs 9)
idle=$(echo "$out" | json_field idle)
busy=$(echo "$out" | json_field busy)
samples=$(echo "$out" | json_field samples)

if [ -n "${VELKO_BENCH_VERBOSE:-}" ]; then
  echo "find ${theirs}s, overview ${ours}s; requests: $requests for $addon, $all_requests in all; overview idle ${idle}s, during install ${busy}s (median of $samples)" >&2
fi
awk -v o="$ours" -v t="$theirs" 'BEGIN { printf "overview_vs_find: %.2f (target <= 3)\n", o / t }'
echo "overview_cached_requests: $requests (target = 2)"
awk -v b="$busy" -v i="$idle" 'BEGIN { printf "overview_during_install: %.2f (target <= 3)\n", b / i }'
