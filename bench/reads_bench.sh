#!/usr/bin/env bash
# The reads a repository screen sends ("app_info", "repo_status",
# "working_changes", "open_repository") against git, as whole processes.
#
#   bench/reads_bench.sh [BUILD]                   on git's own repository when GIT_SOURCE
#                                                  names a local checkout of it, else on the
#                                                  generated 100,000-commit history
#   bench/reads_bench.sh --smoke [BUILD]           a small generated history, one round
#
# A copy of GIT_SOURCE is made once into BUILD/bench-git-clone (nothing is
# fetched). Each figure is measured with and without a commit-graph.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
smoke=0
if [ "${1:-}" = "--smoke" ]; then smoke=1; shift; fi
build=$(cd "${1:-$here/../build}" && pwd)
export GIT_CONFIG_NOSYSTEM=1 GIT_CONFIG_GLOBAL=/dev/null
cmd=$build/tavrin-cmd
bench=$build/bench/bench_reads
data=$(mktemp -d)
trap 'rm -rf "$data"' EXIT

if [ $smoke = 1 ]; then
  "$here/make_history.sh" "$data/history" 2000 >/dev/null
  "$bench" --repo "$data/history" --cmd "$cmd" --data-dir "$data/app" --rounds 1
  exit 0
fi

if [ -n "${GIT_SOURCE:-}" ]; then
  repo=$build/bench-git-clone
  if [ ! -d "$repo" ]; then
    # A copy, not a clone: its remote-tracking branches are the source's own.
    cp -a "$GIT_SOURCE" "$repo"
    # The copy's files have new inode times: the index is refreshed, once they
    # lie in the past, as git's own status would (so that no entry is racily clean).
    sleep 1
    git -C "$repo" update-index -q --really-refresh
    git -C "$repo" status >/dev/null
  fi
  echo "== git's own repository, copied from $GIT_SOURCE"
else
  repo=$build/bench-history-100000
  [ -d "$repo" ] || "$here/make_history.sh" "$repo" 100000
  echo "== the generated 100,000-commit history (no GIT_SOURCE given)"
fi
rm -f "$repo/.git/objects/info/commit-graph"
rm -rf "$repo/.git/objects/info/commit-graphs"
echo "-- no commit-graph"
"$bench" --repo "$repo" --cmd "$cmd" --data-dir "$data/none" --rounds "${ROUNDS:-15}"
git -C "$repo" commit-graph write --reachable
echo "-- git's commit-graph"
"$bench" --repo "$repo" --cmd "$cmd" --data-dir "$data/git" --rounds "${ROUNDS:-15}"
rm -f "$repo/.git/objects/info/commit-graph"
