#!/usr/bin/env bash
# Installs what the web front end needs: Debian's Chromium for the browser tests, and the
# npm packages pinned in installer/package-lock.json.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"

SUDO=""; [ "$(id -u)" -eq 0 ] || SUDO="sudo"
if [ ! -x /usr/bin/chromium ]; then
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends chromium
fi

command -v npm >/dev/null || {
  echo "frontend setup: node and npm are needed (Debian: apt-get install nodejs npm)" >&2
  exit 1
}

. "$root/scripts/lib/npm.sh"
npm_ci_when_changed "$root/installer"
