#!/usr/bin/env bash
# Runs every suite and fails when any of them fails.
set -uo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build}
status=0

echo "== native tests (ctest)"
ctest --test-dir "$BUILD" --output-on-failure -j "$(nproc)" || status=1

if [ -f frontend/package.json ] && [ -d frontend/node_modules ]; then
  echo "== front-end tests (vitest)"
  (cd frontend && npx vitest run) || status=1
fi

if [ -x tests/window/run.sh ]; then
  echo "== window tests"
  tests/window/run.sh "$BUILD" || status=1
fi

exit $status
