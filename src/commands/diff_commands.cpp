// Reading commands of diffs, working changes and commit detail. All are task
// commands: they open the repository themselves and take no job slot.
#include "commands/diff_commands.hpp"

#include "commands/dispatcher.hpp"
#include "git/commit_detail.hpp"
#include "git/working_changes.hpp"

namespace commands {

std::expected<std::vector<git::DiffLine>, std::string> file_diff(std::string_view repo_path, std::string_view id,
                                                                 std::string_view file_path) {
  return git::file_diff(repo_path, id, file_path);
}

namespace {

template <class T>
Answer answer(const std::expected<T, std::string>& r) {
  if (!r) return std::unexpected(r.error());
  return git::to_json(*r);
}

const bool file_diff_reg = add_command("file_diff", Kind::task, [](Context&, const Args& a) -> Answer {
  TRY_ARG(path, a.text("path"));
  TRY_ARG(id, a.text("id"));
  TRY_ARG(file_path, a.text("filePath"));
  return answer(file_diff(path, id, file_path));
});

const bool working_file_diff_reg = add_command("working_file_diff", Kind::task, [](Context&, const Args& a) -> Answer {
  TRY_ARG(path, a.text("path"));
  TRY_ARG(file_path, a.text("filePath"));
  TRY_ARG(staged, a.flag("staged"));
  return answer(git::working_file_diff(path, file_path, staged));
});

const bool working_changes_reg = add_command("working_changes", Kind::task, [](Context&, const Args& a) -> Answer {
  TRY_ARG(path, a.text("path"));
  return answer(git::working_changes(path));
});

const bool commit_detail_reg = add_command("commit_detail", Kind::task, [](Context&, const Args& a) -> Answer {
  TRY_ARG(path, a.text("path"));
  TRY_ARG(id, a.text("id"));
  return answer(git::commit_detail(path, id));
});

const bool commit_context_reg = add_command("commit_context", Kind::task, [](Context&, const Args& a) -> Answer {
  TRY_ARG(path, a.text("path"));
  TRY_ARG(id, a.text("id"));
  return answer(git::commit_context(path, id));
});

}  // namespace

}  // namespace commands
