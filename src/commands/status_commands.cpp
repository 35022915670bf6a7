// The page's status, submodule and preview reads. None takes a job slot.
#include "commands/status_commands.hpp"

#include <algorithm>

#include "commands/answer.hpp"
#include "commands/handlers.hpp"
#include "lib/dispatcher.hpp"
#include "git/status.hpp"

namespace commands {

std::expected<std::vector<git::CommitChoice>, std::string> submodule_commits(std::string path, std::string sub_path,
                                                                             std::optional<size_t> limit) {
  size_t n = std::clamp<size_t>(limit.value_or(200), 1, 1000);
  return git::submodule_commits(path, sub_path, n);
}

std::expected<git::MergePreview, std::string> merge_preview(std::string path, std::optional<std::string> target,
                                                            std::string source) {
  return git::merge_preview(path, target, source);
}

}  // namespace commands

namespace commands::handlers {

Answer list_submodules(commands::Context&, const commands::Args& a) {
  TRY_ARG(path, a.text("path"));
  return answer(git::list_submodules(path));
}

Answer submodule_commits(commands::Context&, const commands::Args& a) {
  TRY_ARG(path, a.text("path"));
  TRY_ARG(sub_path, a.text("subPath"));
  TRY_ARG(limit, a.opt_index("limit"));
  return answer(commands::submodule_commits(std::move(path), std::move(sub_path), limit));
}

Answer repo_status(commands::Context&, const commands::Args& a) {
  TRY_ARG(path, a.text("path"));
  auto status = git::repo_status(path);
  if (!status) return std::unexpected(status.error());
  git::report_status(path, *status);
  return git::to_json(*status);
}

Answer merge_preview(commands::Context&, const commands::Args& a) {
  TRY_ARG(path, a.text("path"));
  TRY_ARG(target, a.opt_text("target"));
  TRY_ARG(source, a.text("source"));
  return answer(commands::merge_preview(std::move(path), std::move(target), std::move(source)));
}

Answer reset_preview(commands::Context&, const commands::Args& a) {
  TRY_ARG(path, a.text("path"));
  TRY_ARG(id, a.text("id"));
  return answer(git::reset_preview(path, id));
}

Answer branch_unique_commits(commands::Context&, const commands::Args& a) {
  TRY_ARG(path, a.text("path"));
  TRY_ARG(branch, a.text("branch"));
  auto n = git::branch_unique_commits(path, branch);
  if (!n) return std::unexpected(n.error());
  return json::Json(*n);
}

}  // namespace commands::handlers
