/*
 * Counts a revision walk's items, checking the cap before each further step.
 */
#include "git/core/revwalk_count.hpp"

namespace git {

size_t count_walk(Revwalk walk) {
  if (!walk) return 0;
  size_t n = 0;
  git_oid id;
  while (n < kWalkCountCap && git_revwalk_next(&id, walk.get()) != GIT_ITEROVER) ++n;
  return n;
}

}  // namespace git
