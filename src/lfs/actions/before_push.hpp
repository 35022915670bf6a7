#pragma once
// The Git LFS step of every push: what the push carries (the pointers its new
// commits reference and every path they change, from the commits that no
// remote-tracking branch of the remote contains yet), refusing the push when
// someone else holds a lock on a changed path, and uploading those objects
// first, refusing the push when one is found nowhere.
#include <git2.h>

#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lfs/pointer.hpp"
#include "lfs/transfer/report.hpp"
#include "lfs/ssh/sign_in.hpp"

namespace lfs {

struct Pushed {
  // At most one pair per pointer oid, in the order the walk met them.
  std::vector<std::pair<std::string, pointer::Pointer>> objects;
  // Old and new sides of every difference, byte order, no repeats.
  std::vector<std::string> changed;
};

// A failure of the library is its error text.
[[nodiscard]] std::expected<Pushed, std::string> pushed(git_repository* repo, std::string_view remote,
                                                        const git_oid& commit);

// Before a push of `reference` at `commit` to `remote`: true when LFS objects
// were uploaded, false when there was nothing to upload, or the whole
// sentence that stops the push ("… Nothing was pushed.").
[[nodiscard]] std::expected<bool, std::string> before_push(git_repository* repo, std::string_view remote,
                                                           std::string_view reference, const git_oid& commit,
                                                           SignInSettings& settings, const Progress& progress);

}  // namespace lfs
