#include "footprint/footprint.hpp"

#include <git2.h>

#include <cstdlib>

#include "git/core/git_error.hpp"

namespace footprint {

void limit() {
  if (std::getenv("WEBKIT_DISABLE_DMABUF_RENDERER") == nullptr) setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
  // Off that renderer the window draws the web process's frames without GL,
  // yet GTK would still load the system's GL driver at its set-up to choose
  // GL visuals (about 100 ms of the start, and the web view loads its own).
  if (std::getenv("GDK_GL") == nullptr) setenv("GDK_GL", "disable", 0);
  // In force before the library's first use, which sets it up (git::git_init).
  git::git_setting([] {
    git_libgit2_opts(GIT_OPT_SET_MWINDOW_SIZE, static_cast<size_t>(32) * 1024 * 1024);
    git_libgit2_opts(GIT_OPT_SET_MWINDOW_MAPPED_LIMIT, static_cast<size_t>(256) * 1024 * 1024);
    git_libgit2_opts(GIT_OPT_SET_CACHE_MAX_SIZE, static_cast<ssize_t>(32) * 1024 * 1024);
    // Reading objects is the hot path of every view; like git itself, trust the
    // object store instead of re-hashing every object read (writes are unaffected).
    git_libgit2_opts(GIT_OPT_ENABLE_STRICT_HASH_VERIFICATION, 0);
    return 0;
  });
}

}  // namespace footprint
