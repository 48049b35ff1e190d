#!/usr/bin/env bash
# Figures of a whole install and update from a loopback nginx:
#   install_vs_pipeline           fresh install of 1 GiB in 64 deflated units and 8,000 files, against
#                                 a shell pipeline doing the same work per unit with curl, openssl
#                                 and unzip at full parallelism (best of 3 each; ours / theirs)
#   update_bytes_vs_changed_blob  an update after one unit changed: bytes transferred / that blob
#   update_time_vs_install        that update's time / the fresh install's time, both as the driver
#                                 measures its own operation (process start and exit left out: they
#                                 are the same for both and no part of the engine's work)
#   install_peak_rss_mib          the driver's peak resident memory during the fresh install
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/nginx.sh"
gen="$VELKO_BUILD/bench/velko-gen"
drive="$VELKO_BUILD/bench/velko-drive"
jobs=$(nproc)

# tmpfs where there is room for the content, two installs and their staging folders, so the
# figures measure the work and not the disk.
tmp=$(scratch_dir velko-install 6)
trap 'nginx_stop; rm -rf "$tmp"' EXIT

addon=velko-traffic-base
"$gen" --out "$tmp/content" --addon "$addon" --channel stable --units 64 --files-per-unit 125 \
  --total-bytes $((1024 * 1024 * 1024)) --compression deflate --seed 1 --pipeline-lists "$tmp/lists" >/dev/null
nginx_start "$tmp/content" >/dev/null
base="http://127.0.0.1:$NGINX_PORT"

now() { date +%s.%N; }
elapsed() { awk -v s="$1" -v e="$2" 'BEGIN { print e - s }'; }
smaller() { awk -v a="$1" -v b="$2" 'BEGIN { print (a < b) ? a : b }'; }
json_number() { sed -n "s/.*\"$1\":\([0-9.e+-]*\).*/\1/p"; }

# The baseline for one unit: fetch the blob, check its digest, unpack it, check every file's
# digest, move the files into the package folder. Process starts are costly on some machines, so
# the script starts only the tools that do the work and does the rest with bash builtins.
cat >"$tmp/pipeline-unit.sh" <<'UNIT'
set -euo pipefail
base=$1 lists=$2 stage=$3 dest=$4 id=$5 key=$6
zip="$stage/$key.zip"
curl -sSf -o "$zip" "$base/blobs/${key:0:2}/$key.zip"
digest=$(openssl dgst -sha256 -r "$zip")
[ "${digest%% *}" = "$key" ] || { echo "blob $id corrupt" >&2; exit 1; }
unzip -q -o "$zip" -d "$stage/$id"
mapfile -t sums <"$lists/$id.sums"
paths=("${sums[@]#* \*}")
cd "$stage/$id"
openssl dgst -sha256 -r "${paths[@]}" | cmp -s - "$lists/$id.sums" || { echo "files of $id corrupt" >&2; exit 1; }
declare -A dirs=()
for p in "${paths[@]}"; do dirs["${p%/*}"]=1; done
targets=()
for d in "${!dirs[@]}"; do targets+=("$dest/$d"); done
mkdir -p "${targets[@]}"
for d in "${!dirs[@]}"; do
  files=()
  for p in "${paths[@]}"; do [ "${p%/*}" = "$d" ] && files+=("$p"); done
  mv -t "$dest/$d" "${files[@]}"
done
UNIT

pipeline_install() {
  local dest=$1
  rm -rf "$dest" && mkdir -p "$dest/.stage"
  xargs -P"$jobs" -n 2 bash "$tmp/pipeline-unit.sh" "$base" "$tmp/lists" "$dest/.stage" "$dest" <"$tmp/lists/units.txt"
  rm -rf "$dest/.stage"
}

ours_install() {
  rm -rf "$1"
  "$drive" install --source "$base" --addon "$addon" --channel stable --folder "$1"
}

# Interleaved, best of 3 each, so a busy moment of the machine hits both sides alike.
theirs=1e9 ours=1e9 ours_op=1e9 peak_kib=0
for _ in 1 2 3; do
  s=$(now); pipeline_install "$tmp/theirs"; e=$(now)
  theirs=$(smaller "$theirs" "$(elapsed "$s" "$e")")
  rm -rf "$tmp/theirs"
  s=$(now); out=$(ours_install "$tmp/ours"); e=$(now)
  ours=$(smaller "$ours" "$(elapsed "$s" "$e")")
  ours_op=$(smaller "$ours_op" "$(echo "$out" | json_number seconds)")
  rss=$(echo "$out" | json_number peakRssKiB)
  [ "$rss" -gt "$peak_kib" ] && peak_kib=$rss
done

# Update after one unit changed; the installed copy from the last run above is the starting point.
changed=$("$gen" --out "$tmp/content" --addon "$addon" --channel stable --change-unit 17 --version 1.0.1)
changed_blob=$(echo "$changed" | sed -n 's/.*"changed":{[^}]*"blobBytes":\([0-9]*\).*/\1/p')
s=$(now)
out=$("$drive" update --source "$base" --addon "$addon" --channel stable --folder "$tmp/ours")
e=$(now)
update_wall=$(elapsed "$s" "$e")
update_time=$(echo "$out" | json_number seconds)
transferred=$(echo "$out" | json_number transferredBytes)
fetched=$(echo "$out" | json_number fetched)
[ "$fetched" = 1 ] || echo "update fetched $fetched units, expected 1" >&2

if [ -n "${VELKO_BENCH_VERBOSE:-}" ]; then
  echo "pipeline ${theirs}s, ours ${ours}s (operation ${ours_op}s), update ${update_wall}s (operation ${update_time}s), update bytes $transferred of $changed_blob" >&2
fi
awk -v o="$ours" -v t="$theirs" 'BEGIN { printf "install_vs_pipeline: %.2f (target <= 1.0)\n", o / t }'
awk -v b="$transferred" -v c="$changed_blob" 'BEGIN { printf "update_bytes_vs_changed_blob: %.2f (target = 1.0)\n", b / c }'
awk -v u="$update_time" -v o="$ours_op" 'BEGIN { printf "update_time_vs_install: %.3f (target <= 0.1)\n", u / o }'
awk -v k="$peak_kib" 'BEGIN { printf "install_peak_rss_mib: %.0f (target <= 150)\n", k / 1024 }'
