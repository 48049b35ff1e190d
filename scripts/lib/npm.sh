# Sourced by the setup steps: a folder's npm packages, installed only when they don't match its
# package files yet.
#
#   npm_ci_when_changed DIR   runs `npm ci` in DIR unless DIR/node_modules was installed by it from
#                             the same package.json and package-lock.json; a checksum of the two is
#                             kept in node_modules after a successful install (`npm ci` removes the
#                             folder first, so an install cut short leaves no checksum behind)

npm_ci_when_changed() {
  local dir=$1 sum
  local stamp=$dir/node_modules/.velko-package-files.sha256
  sum=$(cat "$dir/package.json" "$dir/package-lock.json" | sha256sum)
  [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$sum" ] && return 0
  (cd "$dir" && npm ci --no-audit --no-fund)
  echo "$sum" >"$stamp"
}
