#pragma once
// The stash list of the refs panel.
#include <git2.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json/json.hpp"

namespace git {

struct StashInfo {
  uint64_t index = 0;  // 0 is the newest, stash@{0}
  std::string id;
  std::string message;
  std::optional<std::string> branch;
  int64_t time = 0;  // committer time, seconds since the epoch
  bool untracked = false;
  std::optional<std::string> untracked_commit;
  bool operator==(const StashInfo&) const = default;
};

json::Json to_json(const StashInfo& s);
json::Json to_json(const std::vector<StashInfo>& list);

struct StashMessage {
  std::optional<std::string> branch;
  std::string message;
  bool operator==(const StashMessage&) const = default;
};

// Git's "WIP on {branch}: ..." and "On {branch}: ..." forms; anything else
// keeps what follows the first ": ", or the whole text when there is none.
StashMessage parse_stash_message(std::string_view stash_message);

[[nodiscard]] std::expected<std::vector<StashInfo>, std::string> list_stashes(std::string_view path);
// The same on a handle the caller opened.
[[nodiscard]] std::expected<std::vector<StashInfo>, std::string> list_stashes(git_repository* repo);

}  // namespace git
