#pragma once
// Which local branches can go, each with its reason, and the bulk delete that
// keeps every tip first.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <git2.h>

#include "equiv/equiv.hpp"
#include "util/json/json.hpp"

namespace git {

struct CleanupBranch {
  std::string name;
  uint64_t unique = 0;  // at most 1000
  std::string reason;
  bool operator==(const CleanupBranch&) const = default;
};

struct KeptBranch {
  std::string name;
  std::string reason;
  bool operator==(const KeptBranch&) const = default;
};

struct CleanupPlan {
  std::vector<CleanupBranch> candidates;
  std::vector<KeptBranch> kept;
};

json::Json to_json(const CleanupPlan& p);

[[nodiscard]] std::expected<CleanupPlan, std::string> cleanup_plan(std::string_view path);
[[nodiscard]] std::expected<CleanupPlan, std::string> cleanup_plan(git_repository* repo);

// All or nothing against the plan of this moment, each tip kept before its delete.
[[nodiscard]] std::expected<equiv::Done, std::string> delete_branches(std::string_view path,
                                                                      const std::vector<std::string>& names);

}  // namespace git
