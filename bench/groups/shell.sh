#!/usr/bin/env bash
# Figures of the application's commands:
#   install_command_vs_engine   velko-invoke install_addon of 1 GiB in 64 deflated units from a
#                               loopback nginx, against velko-drive installing the same content
#                               into the same kind of folder (whole processes, best of 3 each;
#                               ours / the engine's). The difference is what the command adds: the
#                               production wiring, settings, start-up, checks and progress.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/nginx.sh"
gen="$VELKO_BUILD/bench/velko-gen"
drive="$VELKO_BUILD/bench/velko-drive"
invoke="$VELKO_BUILD/bench/velko-invoke"

tmp=$(scratch_dir velko-shell 5)
trap 'nginx_stop; rm -rf "$tmp"' EXIT

addon=velko-traffic-base
"$gen" --out "$tmp/content" --addon "$addon" --channel stable --units 64 --files-per-unit 125 \
  --total-bytes $((1024 * 1024 * 1024)) --compression deflate --seed 1 >/dev/null
nginx_start "$tmp/content" >/dev/null
source_url="http://127.0.0.1:$NGINX_PORT"

# The command's user: settings choose a Community folder for MSFS 2024; logs go to its data folder.
export HOME="$tmp/home" XDG_CONFIG_HOME="$tmp/home/config" XDG_DATA_HOME="$tmp/home/data"
mkdir -p "$XDG_CONFIG_HOME/com.velko.installer" "$tmp/community"
printf '{"community":{"msfs2024":"%s"}}\n' "$tmp/community" >"$XDG_CONFIG_HOME/com.velko.installer/settings.json"

now() { date +%s.%N; }
elapsed() { awk -v s="$1" -v e="$2" 'BEGIN { print e - s }'; }
smaller() { awk -v a="$1" -v b="$2" 'BEGIN { print (a < b) ? a : b }'; }

command_install() {
  "$invoke" install_addon \
    '{"sim":"msfs2024","addon":"velko-traffic-base","button":"Install","adoptExisting":false,"confirmRollback":false,"sets":null}' \
    --source "$source_url" 2>/dev/null
}
engine_install() {
  "$drive" install --source "$source_url" --addon "$addon" --channel stable --folder "$1" >/dev/null
}

# Interleaved, so a busy moment of the machine hits both sides alike.
ours=1e9 engine=1e9
for _ in 1 2 3; do
  rm -rf "$tmp/engine"
  s=$(now); engine_install "$tmp/engine"; e=$(now)
  engine=$(smaller "$engine" "$(elapsed "$s" "$e")")
  rm -rf "$tmp/engine" "$tmp/community/$addon"
  s=$(now); out=$(command_install); e=$(now)
  ours=$(smaller "$ours" "$(elapsed "$s" "$e")")
  case "$out" in *'"fetched":64'*) ;; *) echo "velko-invoke answered: $out" >&2; exit 1 ;; esac
done
rm -rf "$tmp/community/$addon"

if [ -n "${VELKO_BENCH_VERBOSE:-}" ]; then
  echo "velko-invoke ${ours}s, velko-drive ${engine}s" >&2
fi
awk -v o="$ours" -v t="$engine" 'BEGIN { printf "install_command_vs_engine: %.2f (target <= 1.1)\n", o / t }'
