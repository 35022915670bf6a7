#pragma once
// Small helpers for repositories whose refs the snapshot tests lay out by hand.
#include <filesystem>
#include <string>
#include <vector>

#include "support/support.hpp"

namespace fixture {

// A commit with `parent`'s tree, made without touching any branch.
inline std::string commit_on(const std::filesystem::path& repo, const std::string& parent, const std::string& message) {
  return support::git_ok(repo, {"commit-tree", parent + "^{tree}", "-p", parent, "-m", message});
}

// `count` commits in a row on refs/heads/{branch}, starting from `from`, in one fast-import run.
inline void long_branch(const std::filesystem::path& repo, const std::string& branch, const std::string& from,
                        int count) {
  std::string stream;
  for (int i = 0; i < count; ++i) {
    const std::string msg = "commit " + std::to_string(i) + "\n";
    stream += "commit refs/heads/" + branch + "\n";
    stream += "committer Test Author <author@example.com> 1704110400 +0000\n";
    stream += "data " + std::to_string(msg.size()) + "\n" + msg;
    if (i == 0) stream += "from " + from + "\n";
    stream += "\n";
  }
  support::RunOptions o;
  o.input = stream;
  o.extra_env = support::isolated_git_env();
  auto r = support::run({"git", "-C", repo.string(), "fast-import", "--quiet"}, o);
  if (r.status != 0) throw std::runtime_error("fast-import failed: " + r.err);
}

inline std::string upper(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace fixture
