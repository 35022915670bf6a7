#pragma once
// A selected commit: its detail (message, author, parents, files) and its
// context (the branches that hold it and the merges it came in through).
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "git/views/diff.hpp"
#include "git/history/commit_log.hpp"  // RefLabel
#include "util/json/json.hpp"

namespace git {

struct CommitDetail {
  std::string id;
  std::string message;
  std::string author_name;
  std::string author_email;
  int64_t time = 0;
  std::vector<std::string> parents;
  std::vector<FileChange> files;
};

struct MergedVia {
  std::string merge;
  std::string short_id;
  std::string summary;
  std::vector<RefLabel> into;
};

struct CommitContext {
  std::vector<RefLabel> on_line_of;
  std::vector<MergedVia> merged;
  std::vector<RefLabel> contained_in;
};

json::Json to_json(const CommitDetail& d);
json::Json to_json(const MergedVia& m);
json::Json to_json(const CommitContext& c);

[[nodiscard]] std::expected<CommitDetail, std::string> commit_detail(std::string_view repo_path, std::string_view id);
[[nodiscard]] std::expected<CommitContext, std::string> commit_context(std::string_view repo_path, std::string_view id);

}  // namespace git
