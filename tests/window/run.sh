#!/usr/bin/env bash
# Window tests: the real build/tavrin under Xvfb, driven through WebKitWebDriver.
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD=${1:-build}
export TAVRIN_APP="$(realpath "$BUILD/tavrin")"
export TAVRIN_ARTIFACTS="$(realpath -m "$BUILD/window-artifacts")"
mkdir -p "$TAVRIN_ARTIFACTS"
if [ ! -d frontend/node_modules/selenium-webdriver ]; then
  echo "selenium-webdriver is not installed: run scripts/setup.sh" >&2
  exit 1
fi
exec xvfb-run -a -s "-screen 0 1600x1000x24" \
  node --test --test-concurrency=1 --test-timeout=60000 --test-reporter=spec ${TAVRIN_WINDOW_TESTS:-tests/window/*.test.mjs}
