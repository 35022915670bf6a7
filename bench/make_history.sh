#!/usr/bin/env bash
# Writes a large, deterministic history with git fast-import: a main line, 50
# branches that fork, grow and are merged back again, 50 tags (every other one
# annotated), a few remote-tracking branches and, one in 997, a commit dated a
# day before its parent. The same arguments always give
# the same commit ids.
#
#   bench/make_history.sh DIR [COMMITS]     (COMMITS defaults to 100000)
set -euo pipefail
dir=${1:?usage: make_history.sh DIR [COMMITS]}
commits=${2:-100000}
if [ -e "$dir" ]; then
  echo "make_history.sh: $dir already exists" >&2
  exit 1
fi
export GIT_CONFIG_NOSYSTEM=1 GIT_CONFIG_GLOBAL=/dev/null
git init -q -b main "$dir"

perl -e '
use strict;
use warnings;
my ($total) = @ARGV;
my $branches = 50;
my $tags = 50;
my $seed = 20240501;
# Park-Miller: the products stay below 2^53, so every perl computes the same numbers.
sub rnd { my ($n) = @_; $seed = ($seed * 48271) % 2147483647; return $seed % $n; }

my @names = ("Ada Lovelace", "Alan Turing", "Grace Hopper", "Edsger Dijkstra", "Barbara Liskov",
             "Donald Knuth", "Frances Allen", "Ken Thompson", "Margaret Hamilton", "John Backus",
             "Radia Perlman", "Dennis Ritchie", "Leslie Lamport", "Shafi Goldwasser", "Niklaus Wirth",
             "Tony Hoare", "Sophie Wilson", "Jim Gray", "Karen Sparck Jones", "Butler Lampson");
my $time = 1500000000;
my $mark = 0;
my $main = 0;              # mark of the main tip
my @tip = (0) x $branches; # mark of each branch tip, 0 before it forks
my @len = (0) x $branches; # commits on the branch since it forked
my @tagged;

sub commit {
  my ($ref, $from, $merge, $msg) = @_;
  $mark++;
  $time += 30 + rnd(600);
  # Now and then a commit made on a machine whose clock was a day behind: older than its parent.
  my $when = $mark % 997 == 0 ? $time - 86400 : $time;
  my $who = $names[rnd(scalar @names)];
  (my $mail = lc $who) =~ s/ /./g;
  my $file = sprintf("area%02d/file%03d.txt", rnd(20), rnd(40));
  print "commit $ref\nmark :$mark\n";
  print "author $who <$mail\@example.com> $when +0000\n";
  print "committer $who <$mail\@example.com> $when +0000\n";
  print "data ", length($msg), "\n$msg\n";
  print "from :$from\n" if $from;
  print "merge :$merge\n" if $merge;
  print "M 644 inline $file\ndata <<EOT\nline $mark\nEOT\n\n";
  return $mark;
}

$main = commit("refs/heads/main", 0, 0, "Initial import");
while ($mark < $total) {
  my $r = rnd(100);
  my $b = rnd($branches);
  if ($r < 30) {
    $main = commit("refs/heads/main", $main, 0, "Change $mark on the main line");
  } elsif ($r < 92) {
    my $from = $tip[$b] ? $tip[$b] : $main;
    $tip[$b] = commit(sprintf("refs/heads/topic-%02d", $b), $from, 0, "Work $mark on topic $b");
    $len[$b]++;
  } elsif ($tip[$b] && $len[$b] >= 3) {
    $main = commit("refs/heads/main", $main, $tip[$b], "Merge topic $b into main");
    $len[$b] = 0;
    # The topic starts again from the main line, as a long-lived topic would.
    $tip[$b] = 0;
  }
  push @tagged, $main if $mark % ($total > $tags ? int($total / $tags) : 1) == 0 && scalar @tagged < $tags;
}
# Every branch exists, even one never forked.
for my $b (0 .. $branches - 1) {
  printf "reset refs/heads/topic-%02d\nfrom :%d\n\n", $b, $tip[$b] ? $tip[$b] : $main;
}
for my $i (0 .. $#tagged) {
  my $name = sprintf("v%d.%d", 1 + int($i / 10), $i % 10);
  if ($i % 2) {
    print "reset refs/tags/$name\nfrom :$tagged[$i]\n\n";
  } else {
    my $msg = "Release $name";
    print "tag $name\nfrom :$tagged[$i]\ntagger Release Bot <release\@example.com> $time +0000\n";
    print "data ", length($msg), "\n$msg\n";
  }
}
for my $b (0 .. 9) {
  printf "reset refs/remotes/origin/topic-%02d\nfrom :%d\n\n", $b, $tip[$b] ? $tip[$b] : $main;
}
print "reset refs/remotes/origin/main\nfrom :$main\n\n";
' "$commits" | git -C "$dir" fast-import --quiet

git -C "$dir" symbolic-ref refs/remotes/origin/HEAD refs/remotes/origin/main
git -C "$dir" checkout -q main
echo "$dir: $(git -C "$dir" rev-list --count --all) commits, $(git -C "$dir" for-each-ref | wc -l) references"
