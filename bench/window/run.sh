#!/usr/bin/env bash
# The Library screen's start-up benchmark in the real window under Xvfb.
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD=${1:-build}
export TAVRIN_APP="$(realpath "$BUILD/tavrin")"
export TAVRIN_ARTIFACTS="$(realpath -m "$BUILD/window-artifacts")"
mkdir -p "$TAVRIN_ARTIFACTS"
exec xvfb-run -a -s "-screen 0 1600x1000x24" node bench/window/library.mjs
