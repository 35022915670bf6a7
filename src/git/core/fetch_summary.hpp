#pragma once
// What one fetch brought: the commits that arrived and the remote-tracking
// references that moved, appeared or went away (short names, byte order).
#include <cstdint>
#include <string>
#include <vector>

#include "util/json/json.hpp"

namespace git {

struct FetchSummary {
  uint64_t new_commits = 0;
  std::vector<std::string> updated_refs;
  std::vector<std::string> new_refs;
  std::vector<std::string> deleted_refs;
  bool operator==(const FetchSummary&) const = default;
};

inline void to_json(json::Json& j, const FetchSummary& s) {
  j = json::Json::object();
  j["new_commits"] = s.new_commits;
  j["updated_refs"] = s.updated_refs;
  j["new_refs"] = s.new_refs;
  j["deleted_refs"] = s.deleted_refs;
}

}  // namespace git
