// The page's LFS reads: the situation of the checked-out commit, and the last
// known locks (no server is asked). Neither takes a job slot.
#include <filesystem>

#include "commands/handlers.hpp"
#include "lfs/locks/locks.hpp"
#include "lfs/actions/work_tree.hpp"
#include "lib/shell/dispatcher.hpp"

namespace commands::handlers {

Answer lfs_status(commands::Context&, const keys::lfs_status& a) {
  auto path = a.get<"path">();
  return lfs::to_json(lfs::state(path));
}

Answer lfs_locks(commands::Context&, const keys::lfs_locks& a) {
  auto path = a.get<"path">();
  return lfs::locks::to_json(lfs::locks::cached(std::filesystem::path(path)));
}

}  // namespace commands::handlers
