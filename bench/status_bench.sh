#!/usr/bin/env bash
# "repo_status" against `git status --porcelain=v2` on a clean working tree.
#
#   bench/status_bench.sh [BUILD]           100,000 files in 5,000 folders
#   bench/status_bench.sh --smoke [BUILD]   2,000 files in 100 folders, one round
#
# The tree is generated once into BUILD/bench-status-tree and reused. Before
# timing, the index is refreshed after the files' timestamps are in the past,
# so neither program finds a racily clean entry to re-read.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
smoke=0
if [ "${1:-}" = "--smoke" ]; then smoke=1; shift; fi
build=$(cd "${1:-$here/../build}" && pwd)
export GIT_CONFIG_NOSYSTEM=1 GIT_CONFIG_GLOBAL=/dev/null

cmd=$build/tavrin-cmd
[ -x "$cmd" ] || cmd=$build/bench/log_page_cmd
if [ ! -x "$cmd" ]; then
  echo "status_bench.sh: neither tavrin-cmd nor the stand-in driver is built" >&2
  exit 1
fi
bench=$build/bench/bench_status

# make_tree DIR FOLDERS FILES_PER_FOLDER: one commit holding every file,
# written by fast-import and checked out.
make_tree() {
  local dir=$1 folders=$2 per=$3
  git init -q -b main "$dir"
  awk -v folders="$folders" -v per="$per" 'BEGIN {
    print "commit refs/heads/main"
    print "committer Bench <bench@example.com> 1700000000 +0000"
    print "data 5"; print "tree"
    for (d = 0; d < folders; d++) {
      for (f = 0; f < per; f++) {
        body = sprintf("folder %d file %d\n", d, f)
        printf "M 100644 inline d%02d/s%04d/f%03d.txt\n", d % 50, d, f
        printf "data %d\n%s\n", length(body), body
      }
    }
  }' | git -C "$dir" fast-import --quiet
  git -C "$dir" checkout -q -f main
  sleep 1.1
  git -C "$dir" update-index -q --really-refresh
  git -C "$dir" status --porcelain=v2 >/dev/null
}

data=$(mktemp -d)
trap 'rm -rf "$data"' EXIT

if [ $smoke = 1 ]; then
  make_tree "$data/tree" 100 20
  "$bench" --repo "$data/tree" --cmd "$cmd" --data-dir "$data/app" --rounds 1
  exit 0
fi

tree=$build/bench-status-tree
if [ ! -d "$tree" ]; then
  echo "generating 100,000 files in 5,000 folders into $tree"
  make_tree "$tree" 5000 20
fi
echo "== repo_status against git status --porcelain=v2, clean tree of $(git -C "$tree" ls-files | wc -l) files"
"$bench" --repo "$tree" --cmd "$cmd" --data-dir "$data/app" --rounds 10
