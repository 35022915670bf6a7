// Reading commands of diffs, working changes and commit detail. All are task
// commands: they open the repository themselves and take no job slot.
#include "commands/diff_commands.hpp"

#include "commands/answer.hpp"
#include "commands/handlers.hpp"
#include "lib/shell/dispatcher.hpp"
#include "git/views/commit_detail.hpp"
#include "git/views/working_changes.hpp"

namespace commands {

// Forwards to git and returns the typed lines, so a caller in C++ gets them before they are turned
// into a page answer.
std::expected<std::vector<git::DiffLine>, std::string> file_diff(std::string_view repo_path, std::string_view id,
                                                                 std::string_view file_path) {
  return git::file_diff(repo_path, id, file_path);
}

}  // namespace commands

namespace commands::handlers {

Answer file_diff(Context&, const keys::file_diff& a) {
  auto path = a.get<"path">();
  auto id = a.get<"id">();
  auto file_path = a.get<"filePath">();
  // The commands:: prefix is needed: inside this namespace a bare file_diff finds the handler
  // itself, which hides the function above.
  return answer(commands::file_diff(path, id, file_path));
}

// The staged flag goes through untouched; it alone separates the two possible requests for one
// file.
Answer working_file_diff(Context&, const keys::working_file_diff& a) {
  auto path = a.get<"path">();
  auto file_path = a.get<"filePath">();
  auto staged = a.get<"staged">();
  return answer(git::working_file_diff(path, file_path, staged));
}

Answer working_changes(Context&, const keys::working_changes& a) {
  auto path = a.get<"path">();
  return answer(git::working_changes(path));
}

// Works without the application state, as the unnamed Context shows; a git error travels through
// answer() like a result.
Answer commit_detail(Context&, const keys::commit_detail& a) {
  auto path = a.get<"path">();
  auto id = a.get<"id">();
  return answer(git::commit_detail(path, id));
}

// Reads the same two keys as commit_detail, so only the git call differs.
Answer commit_context(Context&, const keys::commit_context& a) {
  auto path = a.get<"path">();
  auto id = a.get<"id">();
  return answer(git::commit_context(path, id));
}

}  // namespace commands::handlers
