#!/usr/bin/env bash
# Runs every suite and fails when any of them fails.
#   scripts/test.sh BUILD               ctest, vitest, the test relay and the window tests of a release build
#   scripts/test.sh --sanitized BUILD   ctest only, for a sanitizer build
set -uo pipefail
cd "$(dirname "$0")/.."
SANITIZED=0
if [ "${1:-}" = "--sanitized" ]; then
  SANITIZED=1
  shift
fi
BUILD=${1:-build}
status=0

# Findings end the test that made them; suppressions name each one with its reason.
SUPP="$(pwd)/scripts/sanitizers"
export ASAN_OPTIONS="detect_leaks=1:fast_unwind_on_malloc=0:strict_string_checks=1:detect_stack_use_after_return=1"
export LSAN_OPTIONS="suppressions=$SUPP/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:suppressions=$SUPP/ubsan.supp"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$SUPP/tsan.supp"

if [ "$SANITIZED" = 0 ]; then
  echo "== includes"
  scripts/check_includes.sh || status=1
  if [ -d frontend/node_modules ]; then
    echo "== page lint and format (eslint, prettier --check)"
    (cd frontend && npm run --silent lint) || status=1
  fi
fi

echo "== native tests (ctest, $BUILD)"
ctest --test-dir "$BUILD" --output-on-failure -j "$(nproc)" || status=1
if [ "$SANITIZED" = 1 ]; then
  exit $status
fi

if [ -f frontend/package.json ] && [ -d frontend/node_modules ]; then
  echo "== front-end tests (vitest)"
  (cd frontend && npx vitest run) || status=1
fi

if [ -d frontend/node_modules ] && [ -d tests/support/relay ]; then
  echo "== test relay (node --test)"
  node --test tests/support/relay/ || status=1
fi

if [ -x tests/window/run.sh ]; then
  echo "== window tests"
  tests/window/run.sh "$BUILD" || status=1
fi

exit $status
