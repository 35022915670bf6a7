#!/usr/bin/env bash
# Window tests: the real build/tavrin under Xvfb, driven through WebKitWebDriver.
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD=${1:-build}
export TAVRIN_APP="$(realpath "$BUILD/tavrin")"
export TAVRIN_ARTIFACTS="$(realpath -m "$BUILD/window-artifacts")"
export TAVRIN_SCREENSHOTS="$(realpath -m "$BUILD/screenshots")"
mkdir -p "$TAVRIN_ARTIFACTS" "$TAVRIN_SCREENSHOTS"
if [ ! -d frontend/node_modules/selenium-webdriver ]; then
  echo "selenium-webdriver is not installed: run scripts/setup.sh" >&2
  exit 1
fi
# A file gets five minutes: a loaded machine runs a screen's whole file in about one.
# TAVRIN_WINDOW_TESTS picks the test files, TAVRIN_WINDOW_PATTERN the tests by name.
PATTERN=()
if [ -n "${TAVRIN_WINDOW_PATTERN:-}" ]; then PATTERN=(--test-name-pattern="$TAVRIN_WINDOW_PATTERN"); fi
exec xvfb-run -a -s "-screen 0 1600x1000x24" \
  node --test "${PATTERN[@]}" --test-concurrency=1 --test-timeout=300000 --test-reporter=spec ${TAVRIN_WINDOW_TESTS:-tests/window/*.test.mjs}
