#pragma once
// A reference shown beside a commit: its short name and its kind.
#include <string>
#include <vector>

#include "util/json.hpp"

namespace git {

struct RefLabel {
  std::string name;
  std::string kind;  // "local", "remote" or "tag"

  bool operator==(const RefLabel&) const = default;
};

json::Json to_json(const RefLabel& label);

// Local before remote before tag; within a kind by name, byte by byte. Stable.
void sort_labels(std::vector<RefLabel>& labels);

}  // namespace git
