#pragma once
// Moving chosen submodules, at any depth, to chosen commits and recording the
// result all the way up: a combined commit in every parent whose nested
// submodules moved, one commit in the repository, tags and pushes on request.
// It runs in stages: checks, submodule changes, submodule pushes, the
// repository's commit. Everything is checked before anything changes; after
// the first change a failure says what was done before it, and after the
// repository's commit that the commit was made.
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "equiv/equiv.hpp"
#include "git/remote/auth.hpp"
#include "hostkeys/known_hosts.hpp"
#include "util/json/json.hpp"

namespace git {

struct AlignItem {
  std::string path;  // nested ones as outer/inner
  std::optional<std::string> commit;
  std::optional<std::string> tag;
  bool push_tag = false;
};

struct AlignPlan {
  std::optional<std::string> new_branch;
  std::optional<std::string> tag;
  bool push_tag = false;
  std::vector<AlignItem> items;
  std::string message;
  bool push = false;
  std::string author_name;
  std::string author_email;
};

// Unknown keys are skipped; a missing required key or a key given twice fails.
[[nodiscard]] json::Result<AlignPlan> read_align_plan(const json::Node& n);

using Progress = std::function<void(const std::string&)>;

[[nodiscard]] std::expected<equiv::Done, std::string> align_submodules(std::string_view repo_path, const AlignPlan& plan,
                                                         const RemoteAccess& access, const Progress& progress);

}  // namespace git
