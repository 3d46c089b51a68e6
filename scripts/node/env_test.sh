#!/usr/bin/env bash
# The pinned Node.js wins over whatever node the machine puts on PATH, and a missing or outdated
# install stops with what to run instead of building on the wrong Node.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/velmio-node-env-XXXXXX")
trap 'rm -rf "$work"' EXIT
passed=0
failed=0
check() {
  if [ "$2" = "$3" ]; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAIL $1: expected '$3', got '$2'"
  fi
}

source "$here/env.sh"
velmio_node_pinned
want_node="v$velmio_node_version"
want_npm="$velmio_npm_version"

# A machine's own node, older or newer than the pin, first on PATH.
for machine in v18.20.4 v26.0.0; do
  mkdir -p "$work/$machine"
  printf '#!/bin/sh\necho %s\n' "$machine" >"$work/$machine/node"
  printf '#!/bin/sh\necho 9.2.0\n' >"$work/$machine/npm"
  chmod +x "$work/$machine/node" "$work/$machine/npm"
  got=$(PATH="$work/$machine:$PATH" bash -c 'source "$1"; velmio_node_use && echo "$(node --version) $(npm --version)"' _ "$here/env.sh")
  check "machine node $machine" "$got" "$want_node $want_npm"
done

# A checkout whose pinned Node was never installed, and one whose pin changed after the install.
mkdir -p "$work/bare" "$work/stale/node_modules/.bin"
cp "$here/env.sh" "$here/package.json" "$here/package-lock.json" "$work/bare/"
cp "$here/env.sh" "$here/package.json" "$here/package-lock.json" "$work/stale/"
ln -s "$here/node_modules/.bin/node" "$work/stale/node_modules/.bin/node"
ln -s "$here/node_modules/.bin/npm" "$work/stale/node_modules/.bin/npm"
echo 0000 >"$work/stale/node_modules/.velmio-lock"
for dir in bare stale; do
  err=$(bash -c 'source "$1"; velmio_node_use' _ "$work/$dir/env.sh" 2>&1 >/dev/null)
  status=$?
  check "$dir: refused" "$status" 1
  case "$err" in
    *"Node.js $velmio_node_version"*"run scripts/setup"*) check "$dir: message" ok ok ;;
    *) check "$dir: message" "$err" "names Node.js $velmio_node_version and scripts/setup" ;;
  esac
done

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
