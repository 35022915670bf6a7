#!/usr/bin/env bash
# Runs the commit log benchmarks and prints the figures and ratios against git.
#
#   bench/run.sh [BUILD]            full run: 100,000 commits, 1,000,000 lane rows
#   bench/run.sh --smoke [BUILD]    a few seconds on a small history (what ctest runs)
#
# The history is generated once into BUILD/bench-history and reused. The first
# page is measured three times: without a commit-graph file, with the one git
# writes by default, and with one limited to generation numbers of version 1.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
smoke=0
if [ "${1:-}" = "--smoke" ]; then smoke=1; shift; fi
build=$(cd "${1:-$here/../build}" && pwd)
bench=$build/bench/bench_commit_log
export GIT_CONFIG_NOSYSTEM=1 GIT_CONFIG_GLOBAL=/dev/null

cmd=$build/tavrin-cmd
if [ ! -x "$cmd" ]; then
  cmd=$build/bench/log_page_cmd
  echo "note: tavrin-cmd is not built; timing the stand-in driver $cmd"
fi
data=$(mktemp -d)
trap 'rm -rf "$data"' EXIT

if [ $smoke = 1 ]; then
  repo=$data/history
  "$here/make_history.sh" "$repo" 3000 >/dev/null
  "$bench" page --repo "$repo" --cmd "$cmd" --data-dir "$data/app" --rounds 1
  "$bench" lanes --rows 20000 --rounds 1
  exit 0
fi

repo=$build/bench-history
[ -d "$repo" ] || "$here/make_history.sh" "$repo" 100000
graph=$repo/.git/objects/info/commit-graph
rm -f "$graph"

echo "== lane layout"
"$bench" lanes

echo "== first page (skip 0, limit 200), no commit-graph file"
"$bench" page --repo "$repo" --cmd "$cmd" --data-dir "$data/app"

echo "== first page, commit-graph as git writes it by default"
git -C "$repo" commit-graph write --reachable
"$bench" page --repo "$repo" --cmd "$cmd" --data-dir "$data/app"
rm -f "$graph"

echo "== first page, commit-graph with generation numbers of version 1"
git -C "$repo" -c commitGraph.generationVersion=1 commit-graph write --reachable
"$bench" page --repo "$repo" --cmd "$cmd" --data-dir "$data/app"
rm -f "$graph"
