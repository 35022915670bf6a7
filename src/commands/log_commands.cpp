/*
 * Answers the commit log request: the handler unpacks path, skip, limit and filter, and the
 * command walks the history through git::commit_log, then trims the heap before returning.
 */
#include "commands/log_commands.hpp"

#include <malloc.h>

#include "commands/answer.hpp"
#include "commands/handlers.hpp"
#include "lib/shell/dispatcher.hpp"

namespace commands {

std::expected<git::CommitLog, std::string> commit_log(std::string_view path, size_t skip, size_t limit,
                                                      const std::optional<git::LogFilter>& filter) {
  // A missing filter becomes a default LogFilter, so the walk gets one either way.
  auto log = git::commit_log(path, skip, limit, filter.value_or(git::LogFilter{}));
  malloc_trim(0);
  return log;
}

}  // namespace commands

namespace commands::handlers {

Answer commit_log(Context&, const keys::commit_log& a) {
  auto path = a.get<"path">();
  auto skip = a.get<"skip">();
  auto limit = a.get<"limit">();
  auto filter = a.get<"filter">();
  return answer(commands::commit_log(path, skip, limit, filter));
}

}  // namespace commands::handlers
