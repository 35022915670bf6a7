// The page's reads of a repository's LFS situation and of its last known LFS
// locks; no job slot, no server is asked.
#include <filesystem>

#include "commands/handlers.hpp"
#include "lfs/locks/locks.hpp"
#include "lfs/work_tree.hpp"
#include "lib/dispatcher.hpp"

namespace commands::handlers {

Answer lfs_status(commands::Context&, const commands::Args& a) {
  TRY_ARG(path, a.text("path"));
  return lfs::to_json(lfs::state(path));
}

Answer lfs_locks(commands::Context&, const commands::Args& a) {
  TRY_ARG(path, a.text("path"));
  return lfs::locks::to_json(lfs::locks::cached(std::filesystem::path(path)));
}

}  // namespace commands::handlers
