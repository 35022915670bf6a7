#!/usr/bin/env bash
# "file_diff" of a 3 MB text file with scattered changes, against `git diff` of
# the same file: whole processes, run alternately, median of each.
#   bench/diff_bench.sh [path/to/diff_bench] [runs]
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
bin=${1:-}
if [[ -z $bin ]]; then
  for c in "$here/../build/diff_bench" "$here/../build/bench/diff_bench"; do
    [[ -x $c ]] && bin=$c && break
  done
fi
[[ -n $bin && -x $bin ]] || { echo "diff_bench binary not found; build it first" >&2; exit 2; }
runs=${2:-31}

export GIT_CONFIG_NOSYSTEM=1 GIT_CONFIG_GLOBAL=/dev/null
export GIT_AUTHOR_NAME=Bench GIT_AUTHOR_EMAIL=bench@example.com
export GIT_COMMITTER_NAME=Bench GIT_COMMITTER_EMAIL=bench@example.com
export GIT_AUTHOR_DATE=2024-01-01T12:00:00Z GIT_COMMITTER_DATE=2024-01-01T12:00:00Z

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
repo=$work/repo
git init -q -b main "$repo"

# 60000 lines of 53 bytes: a little over 3 MB; and a one-line file.
awk 'BEGIN { for (i = 0; i < 60000; i++) printf "line %06d of the large text file, some filler text\n", i }' >"$repo/big.txt"
echo one >"$repo/small.txt"
git -C "$repo" add big.txt small.txt
git -C "$repo" commit -q -m "large file"
# 200 changes spread over the whole file.
awk '{ if (NR % 300 == 150) print "changed " $0; else print }' "$repo/big.txt" >"$work/big.new"
mv "$work/big.new" "$repo/big.txt"
echo two >"$repo/small.txt"
git -C "$repo" commit -q -a -m "scattered changes"
git -C "$repo" repack -adq
id=$(git -C "$repo" rev-parse HEAD)
size=$(stat -c %s "$repo/big.txt")

ours_lines=$("$bin" "$repo" "$id" big.txt | grep -o '"kind"' | wc -l)
git_lines=$(git -C "$repo" --no-pager diff "$id^" "$id" -- big.txt | wc -l)

now() { date +%s%N; }
# The series run in turn, so that a busy moment of the machine hits them all alike.
declare -a t_ours t_git t_nocheck t_ours_small t_git_small
for ((i = 0; i < runs; i++)); do
  s=$(now); "$bin" "$repo" "$id" big.txt >/dev/null; e=$(now); t_ours+=($((e - s)))
  s=$(now); git -C "$repo" --no-pager diff "$id^" "$id" -- big.txt >/dev/null; e=$(now); t_git+=($((e - s)))
  s=$(now); "$bin" --no-hash-check "$repo" "$id" big.txt >/dev/null; e=$(now); t_nocheck+=($((e - s)))
  s=$(now); "$bin" "$repo" "$id" small.txt >/dev/null; e=$(now); t_ours_small+=($((e - s)))
  s=$(now); git -C "$repo" --no-pager diff "$id^" "$id" -- small.txt >/dev/null; e=$(now); t_git_small+=($((e - s)))
done
median() { printf '%s\n' "$@" | sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }
m_ours=$(median "${t_ours[@]}")
m_git=$(median "${t_git[@]}")
m_nocheck=$(median "${t_nocheck[@]}")
m_ours_small=$(median "${t_ours_small[@]}")
m_git_small=$(median "${t_git_small[@]}")

echo "file: big.txt, $size bytes, 200 changed lines; $runs runs each"
echo "file_diff: $ours_lines lines answered; git diff: $git_lines lines printed"
awk -v o="$m_ours" -v g="$m_git" -v n="$m_nocheck" -v os="$m_ours_small" -v gs="$m_git_small" 'BEGIN {
  printf "file_diff median %.2f ms, git diff median %.2f ms: ratio %.2fx (goal: within 1.5x)\n", o / 1e6, g / 1e6, o / g
  printf "without libgit2 hashing each object read: %.2f ms, ratio %.2fx\n", n / 1e6, n / g
  printf "one-line file (fixed cost per process): file_diff %.2f ms, git diff %.2f ms\n", os / 1e6, gs / 1e6
}'
