// The page's status, submodule and preview reads. None takes a job slot.
#include "commands/status_commands.hpp"

#include <algorithm>

#include "commands/answer.hpp"
#include "commands/handlers.hpp"
#include "lib/shell/dispatcher.hpp"
#include "git/status/status.hpp"

namespace commands {

// Backs the page's handler below and other callers with one rule for the limit, so they cannot
// drift apart. The path arguments are passed on as they came.
std::expected<std::vector<git::CommitChoice>, std::string> submodule_commits(std::string path, std::string sub_path,
                                                                             std::optional<size_t> limit) {
  // An absent limit becomes 200, 0 becomes 1 and 5000 becomes 1000, so the read below is never
  // asked for no commits or for an unbounded list.
  size_t n = std::clamp<size_t>(limit.value_or(200), 1, 1000);
  return git::submodule_commits(path, sub_path, n);
}

std::expected<git::MergePreview, std::string> merge_preview(std::string path, std::optional<std::string> target,
                                                            std::string source) {
  return git::merge_preview(path, target, source);
}

}  // namespace commands

namespace commands::handlers {

Answer list_submodules(commands::Context&, const keys::list_submodules& a) {
  auto path = a.get<"path">();
  return answer(git::list_submodules(path));
}

// The inner call has to name its namespace: inside handlers the bare name finds this handler and
// hides the command function of the same name.
Answer submodule_commits(commands::Context&, const keys::submodule_commits& a) {
  auto path = a.get<"path">();
  auto sub_path = a.get<"subPath">();
  auto limit = a.get<"limit">();
  return answer(commands::submodule_commits(std::move(path), std::move(sub_path), limit));
}

Answer repo_status(commands::Context&, const keys::repo_status& a) {
  auto path = a.get<"path">();
  auto status = git::repo_status(path);
  // A failed read leaves here, before the report, so report_status gets only a status that was
  // really read.
  if (!status) return std::unexpected(status.error());
  git::report_status(path, *status);
  return git::to_json(*status);
}

// An absent target stays an empty optional all the way to git::merge_preview; no default branch is
// filled in on the way.
Answer merge_preview(commands::Context&, const keys::merge_preview& a) {
  auto path = a.get<"path">();
  auto target = a.get<"target">();
  auto source = a.get<"source">();
  return answer(commands::merge_preview(std::move(path), std::move(target), std::move(source)));
}

Answer reset_preview(commands::Context&, const keys::reset_preview& a) {
  auto path = a.get<"path">();
  auto id = a.get<"id">();
  return answer(git::reset_preview(path, id));
}

Answer branch_unique_commits(commands::Context&, const keys::branch_unique_commits& a) {
  auto path = a.get<"path">();
  auto branch = a.get<"branch">();
  auto n = git::branch_unique_commits(path, branch);
  // The error must be tested before the value is taken, as reading an expected that holds an error
  // is undefined. The bare value is the whole answer, with no object around it.
  if (!n) return std::unexpected(n.error());
  return json::Json(*n);
}

}  // namespace commands::handlers
