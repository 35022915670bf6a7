#!/usr/bin/env bash
# Window benchmarks in the real window under Xvfb: the Library screen's
# start-up ("library", the default), the repository screen on the generated
# history of 100,000 commits ("repo") or on a copy of git's own repository
# ("git": GIT_SOURCE, copied once into the build folder, never written), or
# opening a repository ("open"): on the generated history and, side by side,
# on git's own repository when GIT_NOGRAPH and GIT_GRAPH name two copies of it,
# without and with git's commit-graph (copies: the benchmark adds them to its
# libraries and reads them).
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD=${1:-build}
WHICH=${2:-library}
export TAVRIN_APP="$(realpath "$BUILD/tavrin")"
export TAVRIN_ARTIFACTS="$(realpath -m "$BUILD/window-artifacts")"
mkdir -p "$TAVRIN_ARTIFACTS"
if [ "$WHICH" = repo ] || [ "$WHICH" = open ]; then
  history="$BUILD/bench-history-100000"
  [ -d "$history" ] || bench/make_history.sh "$history" 100000
  export TAVRIN_HISTORY="$(realpath "$history")"
fi
if [ "$WHICH" = git ]; then
  copy="$BUILD/bench-git-window"
  if [ ! -d "$copy" ]; then
    : "${GIT_SOURCE:?GIT_SOURCE names a copy of the git repository}"
    cp -a "$GIT_SOURCE" "$copy"
  fi
  export TAVRIN_HISTORY="$(realpath "$copy")"
  WHICH=repo
fi
if [ "$WHICH" = open ]; then
  for v in GIT_NOGRAPH GIT_GRAPH; do
    if [ -n "${!v:-}" ]; then export "$v=$(realpath "${!v}")"; fi
  done
fi
exec xvfb-run -a -s "-screen 0 1600x1000x24" node "bench/window/$WHICH.mjs"
