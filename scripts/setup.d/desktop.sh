#!/usr/bin/env bash
# Installs what the desktop program and its whole-program tests need: the WebKitGTK development
# files, WebKitWebDriver, a virtual X server for machines without a display (with the GL driver the
# web view renders with), ImageMagick's import for screenshots, and a small window manager,
# xwininfo and xdotool, for the tests that read the window's frame and click its context menu.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"

PACKAGES=(libwebkit2gtk-4.1-dev webkit2gtk-driver xvfb xauth libgl1-mesa-dri imagemagick twm x11-utils xdotool)
missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  SUDO=""; [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The whole-program tests' WebDriver client.
if [ -f "$root/tests/e2e/package-lock.json" ]; then
  . "$root/scripts/lib/npm.sh"
  npm_ci_when_changed "$root/tests/e2e"
fi
