#!/usr/bin/env bash
# Builds the web front end and runs its checks: unit tests, bundle size, browser tests.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
cd "$root/installer"

[ -d node_modules ] || npm ci --no-audit --no-fund
npm run build
npx vitest run
node scripts/check-bundle.mjs
node --test --test-concurrency=1 tests/browser/
