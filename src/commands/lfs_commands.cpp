// The window's read of a repository's LFS situation; no job slot, never fails.
#include "commands/handlers.hpp"
#include "lfs/work_tree.hpp"
#include "lib/dispatcher.hpp"

namespace commands::handlers {

Answer lfs_status(commands::Context&, const commands::Args& a) {
  TRY_ARG(path, a.text("path"));
  return lfs::to_json(lfs::state(path));
}

}  // namespace commands::handlers
