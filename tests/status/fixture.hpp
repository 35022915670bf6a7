#pragma once
#include <filesystem>
#include <string>

#include "support/support.hpp"

namespace status_fx {

// Leaves `file` conflicted: main and a branch "other" each change it, and
// main merges other.
inline void conflict_on(const std::filesystem::path& d, const std::string& file) {
  support::git_ok(d, {"checkout", "-q", "-b", "other"});
  support::write_file(d / file, "other\n");
  support::git_ok(d, {"commit", "-qam", "other"});
  support::git_ok(d, {"checkout", "-q", "main"});
  support::write_file(d / file, "main\n");
  support::git_ok(d, {"commit", "-qam", "main"});
  support::git(d, {"merge", "-q", "other"});
}

}  // namespace status_fx
