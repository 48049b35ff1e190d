#!/usr/bin/env bash
# Whole-program tests: the real desktop program under Xvfb, driven by WebKitWebDriver through
# selenium-webdriver, against a generated content source served by a loopback nginx (slowed down,
# so that progress and cancellation can be watched) and sample simulators.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build=${VELKO_BUILD:-$root/build/default}
program=$build/installer/app/velko-installer
[ -x "$program" ] || { echo "desktop tests: build the program first ($program)" >&2; exit 1; }

cd "$root/tests/e2e"
[ -d node_modules ] || npm ci --no-audit --no-fund

. "$root/scripts/lib/demo.sh"
. "$root/bench/groups/nginx.sh"
work=$(mktemp -d)
trap 'nginx_stop; rm -rf "$work"' EXIT
# Small enough that an install at the slowed rate takes seconds even with two download workers.
demo_prepare "$work" "$build" $((8 * 1024 * 1024))
demo_env "$work"
NGINX_LIMIT_RATE=${VELKO_E2E_RATE:-128k} nginx_start "$work/content" >/dev/null

export VELKO_PROGRAM=$program VELKO_DEMO=$work
export VELKO_SOURCE="http://127.0.0.1:$NGINX_PORT" VELKO_SHOTS=$build/e2e-shots
# Xvfb has only software GL, with which the web view's composited frames reach the screen late.
export WEBKIT_DISABLE_COMPOSITING_MODE=1
mkdir -p "$VELKO_SHOTS"
# The GTK glue's own tests need a display too.
xvfb-run -a "$build/installer/app/velko-desktop-host-tests"
xvfb-run -a -s "-screen 0 1280x900x24" node --test --test-concurrency=1 "$root/tests/e2e/"
echo "desktop tests: screenshots in $VELKO_SHOTS"
