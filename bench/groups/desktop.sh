#!/usr/bin/env bash
# Start-up of the desktop program: the time from its start to the home screen showing its add-on
# cards (the overview answered from a loopback content source), against the time a bare WebKitGTK
# window (bench/bare_webview.cpp) takes to show the same built page, served from the front end's
# build folder, with its cards. Both under one Xvfb, the same probe, best of 3 after a warm-up.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)

if [ "${1:-}" != --under-xvfb ]; then
  . "$root/scripts/lib/demo.sh"
  . "$root/bench/groups/nginx.sh"
  work=$(mktemp -d)
  trap 'nginx_stop; rm -rf "$work"' EXIT
  demo_prepare "$work" "$VELKO_BUILD"
  demo_env "$work"
  nginx_start "$work/content" >/dev/null
  export VELKO_SOURCE="http://127.0.0.1:$NGINX_PORT"
  xvfb-run -a -s "-screen 0 1280x900x24" bash "$0" --under-xvfb
  exit
fi

# Xvfb has only software GL; both windows draw without compositing.
export WEBKIT_DISABLE_COMPOSITING_MODE=1 VELKO_READY_PROBE=.addon-card VELKO_READY_EXIT=1

# Milliseconds from the start of a command to its "velko-ready" line.
time_to_cards() {
  local start ready
  start=$(date +%s%3N)
  ready=$("$@" 2>&1 >/dev/null | sed -n 's/^velko-ready //p')
  [ -n "$ready" ] || { echo "desktop bench: $1 never showed its cards" >&2; exit 1; }
  echo $((ready - start))
}

best_of_3() {
  local best=999999999 t
  time_to_cards "$@" >/dev/null # warm-up: caches, web data folder
  for _ in 1 2 3; do
    t=$(time_to_cards "$@")
    [ "$t" -lt "$best" ] && best=$t
  done
  echo "$best"
}

ours=$(best_of_3 "$VELKO_BUILD/installer/app/velko-installer" --source "$VELKO_SOURCE")
theirs=$(best_of_3 "$VELKO_BUILD/bench/bare-webview" "$root/installer/dist")
awk -v o="$ours" -v t="$theirs" 'BEGIN { printf "startup_vs_bare_webview: %.2f (target <= 1.5)\n", o / t }'
