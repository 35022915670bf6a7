// The page's read of a repository's last known LFS locks; no server is asked.
#include "commands/handlers.hpp"
#include "lfs/locks/locks.hpp"
#include "lib/dispatcher.hpp"

namespace commands::handlers {

Answer lfs_locks(commands::Context&, const commands::Args& a) {
  TRY_ARG(path, a.text("path"));
  return lfs::locks::to_json(lfs::locks::cached(std::filesystem::path(path)));
}

}  // namespace commands::handlers
