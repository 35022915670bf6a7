#pragma once
// Adding a linked worktree (with chosen ignored entries of the main folder
// copied over) and removing one, and the ignored entries offered for copying.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "equiv/equiv.hpp"
#include "util/json/json.hpp"

namespace worktrees {

struct AddWorktree {
  std::string branch;
  std::optional<std::string> create_at;
  std::optional<std::string> folder;
  bool ignore_in_main = false;
  std::vector<std::string> copy;
};

[[nodiscard]] json::Result<AddWorktree> read_add_worktree(const json::Node& n);

struct IgnoredEntry {
  std::string path;  // a folder ends with "/"
  bool is_dir = false;
  std::optional<uint64_t> size;
  bool operator==(const IgnoredEntry&) const = default;
};

json::Json to_json(const IgnoredEntry& e);
json::Json to_json(const std::vector<IgnoredEntry>& list);

// Creates a branch in the main folder at a revision (the branch operations
// sit above this module, so the caller hands them in).
using CreateBranch =
    std::function<std::expected<void, std::string>(std::string_view main, std::string_view name, std::string_view at)>;

// The new folder in display form as the message.
[[nodiscard]] std::expected<equiv::Done, std::string> add(std::string_view path, const AddWorktree& request,
                                                          const CreateBranch& create_branch);
[[nodiscard]] std::expected<equiv::Done, std::string> remove(std::string_view path, std::string_view name, bool force);
[[nodiscard]] std::expected<std::vector<IgnoredEntry>, std::string> ignored_entries(std::string_view path);

// main/.worktrees/<branch with "/" and "\" as "-">
std::filesystem::path default_folder(const std::filesystem::path& main, std::string_view branch);

}  // namespace worktrees
