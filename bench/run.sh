#!/usr/bin/env bash
# Runs the commit log benchmarks and prints the figures and ratios against git.
#
#   bench/run.sh [BUILD]            full run: 100,000 and 1,000,000 commits, 1,000,000 lane rows
#   bench/run.sh --smoke [BUILD]    a few seconds on a small history (what ctest runs)
#   SIZES="100000" bench/run.sh     only some of the history sizes
#
# Each history is generated once into BUILD/bench-history-SIZE and reused (a
# million commits take about two minutes). For each size the first page (skip
# 0, limit 200) and the tenth (skip 1800) are timed as whole processes, side
# by side with `git log --topo-order --branches --remotes --tags`:
#   - without any commit-graph, as the first request meets it (a fresh data
#     folder for every run); also the stand-in driver with the log now and with
#     the Git library's own walk, which is what the log did before it walked
#     the history itself (the same driver, so only the walk differs);
#   - with the commit-graph Tavrin keeps in its data folder (git has none);
#   - with the commit-graph git writes by default (and the commit order Tavrin
#     keeps for it).
# Before timing, every page is checked against the Git library's walk.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
smoke=0
if [ "${1:-}" = "--smoke" ]; then smoke=1; shift; fi
build=$(cd "${1:-$here/../build}" && pwd)
bench=$build/bench/bench_commit_log
stand_in=$build/bench/log_page_cmd
export GIT_CONFIG_NOSYSTEM=1 GIT_CONFIG_GLOBAL=/dev/null

cmd=$build/tavrin-cmd
if [ ! -x "$cmd" ]; then
  cmd=$stand_in
  echo "note: tavrin-cmd is not built; timing the stand-in driver $cmd"
fi
data=$(mktemp -d)
trap 'rm -rf "$data"' EXIT
results=$data/results

# series SIZE REPO ROUNDS_WITHOUT_GRAPH ROUNDS
series() {
  local size=$1 repo=$2 slow=$3 rounds=$4
  rm -f "$repo/.git/objects/info/commit-graph"
  rm -rf "$repo/.git/objects/info/commit-graphs"
  for skip in 0 1800; do
    echo "== $size commits, no commit-graph, first request (skip $skip)"
    "$bench" page --repo "$repo" --cmd "$cmd" --data-dir "$data/fresh" --fresh-data 1 --today "$stand_in" \
      --time-today 1 --skip "$skip" --rounds "$slow" --label "none-$size" --record "$results"
  done
  "$bench" prepare --repo "$repo" --data-dir "$data/kept"
  for skip in 0 1800; do
    echo "== $size commits, the commit-graph Tavrin keeps (skip $skip)"
    "$bench" page --repo "$repo" --cmd "$cmd" --data-dir "$data/kept" --today "$stand_in" \
      --skip "$skip" --rounds "$rounds" --label "kept-$size" --record "$results"
  done
  git -C "$repo" commit-graph write --reachable
  "$bench" prepare --repo "$repo" --data-dir "$data/git"
  for skip in 0 1800; do
    echo "== $size commits, git's commit-graph (skip $skip)"
    "$bench" page --repo "$repo" --cmd "$cmd" --data-dir "$data/git" --today "$stand_in" \
      --skip "$skip" --rounds "$rounds" --label "git-$size" --record "$results"
  done
  rm -f "$repo/.git/objects/info/commit-graph"
}

if [ $smoke = 1 ]; then
  repo=$data/history
  "$here/make_history.sh" "$repo" 3000 >/dev/null
  series 3000 "$repo" 1 1
  "$bench" lanes --rows 20000 --rounds 1
  exit 0
fi

echo "== lane layout"
"$bench" lanes

for size in ${SIZES:-100000 1000000}; do
  repo=$build/bench-history-$size
  [ -d "$repo" ] || "$here/make_history.sh" "$repo" "$size"
  # Without a graph the runs are long and the difference to before is small: more rounds where they are cheap.
  if [ "$size" -ge 1000000 ]; then series "$size" "$repo" 3 10; else series "$size" "$repo" 15 10; fi
done

echo
echo "== summary: medians in ms (tavrin, git, ratio; the stand-in driver before and now where timed)"
awk '{ printf "%-16s skip %-5s tavrin %8.1f  git %8.1f  ratio %5.2fx", $1, $2, $3, $4, $3 / $4;
       if ($5 > 0) printf "   before %8.1f  now %8.1f  ratio %5.2fx", $5, $6, $6 / $5; printf "\n" }' "$results"
first() { awk -v l="$1" '$1 == l && $2 == 0 { print $3 }' "$results"; }
gitfirst() { awk -v l="$1" '$1 == l && $2 == 0 { print $4 }' "$results"; }
for kind in git kept; do
  small=$(first "$kind-100000"); big=$(first "$kind-1000000"); gbig=$(gitfirst "$kind-1000000")
  [ -n "$small" ] && [ -n "$big" ] || continue
  awk -v k="$kind" -v s="$small" -v b="$big" -v g="$gbig" 'BEGIN {
    printf "%s graph: first page of 1,000,000 commits %.1f ms (goal under 100 ms and within git'"'"'s %.1f ms: %s); ", k, b, g,
      (b < 100 && b <= g) ? "met" : "missed";
    printf "100,000 -> 1,000,000: %.2fx (goal nearly flat)\n", b / s }'
done
for size in ${SIZES:-100000 1000000}; do
  awk -v l="none-$size" '$1 == l && $2 == 0 { printf "no graph, %s commits: first request %.1f ms, before %.1f ms (same driver): %s\n",
    substr(l, 6), $6, $5, ($6 <= $5 * 1.05) ? "no slower (met)" : "slower (missed)" }' "$results"
done
