#pragma once
// What a push carries for Git LFS: the pointers its new commits reference and
// every path they change, worked out from the commits that no remote-tracking
// branch of the remote contains yet.
#include <git2.h>

#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lfs/pointer.hpp"

namespace lfs {

struct Pushed {
  // At most one pair per pointer oid, in the order the walk met them.
  std::vector<std::pair<std::string, pointer::Pointer>> objects;
  // Old and new sides of every difference, byte order, no repeats.
  std::vector<std::string> changed;
};

// A failure of the library is its error text.
std::expected<Pushed, std::string> pushed(git_repository* repo, std::string_view remote, const git_oid& commit);

}  // namespace lfs
