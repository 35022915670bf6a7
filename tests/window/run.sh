#!/usr/bin/env bash
# Window tests: the real build/tavrin under Xvfb, driven through WebKitWebDriver.
# The test files run at once, each lane on a display of its own (up to
# TAVRIN_WINDOW_DISPLAYS at a time); a lane runs its files one after another,
# its tests one at a time, and its output is printed whole when it ends.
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
read -r -a FILES <<<"${TAVRIN_WINDOW_TESTS:-$(echo tests/window/*.test.mjs)}"
DISPLAYS=${TAVRIN_WINDOW_DISPLAYS:-3}

# Files that write the same named screenshots share a lane, so that none checks
# a picture while another file rewrites it.
SHARED=(tests/window/frame.test.mjs tests/window/help.test.mjs tests/window/merge.test.mjs)
LANES=()
together=""
# The longest files start first (their size stands for their time).
while read -r f; do
  if [[ " ${SHARED[*]} " == *" $f "* ]]; then together+="$f "; else LANES+=("$f"); fi
done < <(for f in "${FILES[@]}"; do echo "$(wc -c <"$f") $f"; done | sort -rn | awk '{ print $2 }')
if [ -n "$together" ]; then LANES=("$together" "${LANES[@]}"); fi

work=$(mktemp -d "${TMPDIR:-/tmp}/tavrin-window-run.XXXXXX")
trap 'rm -rf "$work"' EXIT

# One lane: its own Xvfb (which picks a free display number itself and says
# which), then node's test runner on the lane's files.
lane() {
  local n=$1 files=$2
  local fd="$work/display.$n"
  Xvfb -displayfd 3 -nolisten tcp -screen 0 1600x1000x24 3>"$fd" 2>"$work/xvfb.$n.log" &
  local xvfb=$!
  # shellcheck disable=SC2064
  trap "kill $xvfb 2>/dev/null || true" EXIT
  local i
  for ((i = 0; i < 200; ++i)); do
    [ -s "$fd" ] && break
    if ! kill -0 "$xvfb" 2>/dev/null; then break; fi
    sleep 0.05
  done
  if [ ! -s "$fd" ]; then
    echo "Xvfb did not start:"
    cat "$work/xvfb.$n.log"
    kill "$xvfb" 2>/dev/null || true
    return 1
  fi
  local status=0
  # shellcheck disable=SC2086
  DISPLAY=":$(head -n 1 "$fd")" node --test "${PATTERN[@]}" --test-concurrency=1 --test-timeout=300000 \
    --test-reporter=spec $files || status=$?
  kill "$xvfb" 2>/dev/null || true
  wait "$xvfb" 2>/dev/null || true
  return $status
}

declare -A running=()
failed=0
finish() {
  local pid=$1 rc=$2 n=${running[$1]}
  unset "running[$pid]"
  echo "-- ${LANES[$n]% }: exit $rc"
  cat "$work/lane.$n.log"
  if [ "$rc" != 0 ]; then failed=1; fi
}
for n in "${!LANES[@]}"; do
  while [ "${#running[@]}" -ge "$DISPLAYS" ]; do
    rc=0
    wait -n -p done "${!running[@]}" || rc=$?
    finish "$done" "$rc"
  done
  lane "$n" "${LANES[$n]}" >"$work/lane.$n.log" 2>&1 &
  running[$!]=$n
done
while [ "${#running[@]}" -gt 0 ]; do
  rc=0
  wait -n -p done "${!running[@]}" || rc=$?
  finish "$done" "$rc"
done
exit $failed
