#!/usr/bin/env bash
# Window benchmarks in the real window under Xvfb: the Library screen's
# start-up ("library", the default), the repository screen on the generated
# history of 100,000 commits ("repo"), or on a copy of git's own repository
# ("git": GIT_SOURCE, copied once into the build folder, never written).
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD=${1:-build}
WHICH=${2:-library}
export TAVRIN_APP="$(realpath "$BUILD/tavrin")"
export TAVRIN_ARTIFACTS="$(realpath -m "$BUILD/window-artifacts")"
mkdir -p "$TAVRIN_ARTIFACTS"
if [ "$WHICH" = repo ]; then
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
exec xvfb-run -a -s "-screen 0 1600x1000x24" node "bench/window/$WHICH.mjs"
