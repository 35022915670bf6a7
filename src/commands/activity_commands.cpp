/*
 * Writes entries to the activity log and answers the commands that append to, read, clear and
 * configure it. log_and_emit gathers what an entry needs under the library's lock, lets that lock
 * go, appends under the log's own lock and then emits the stored entry. log_append goes through
 * it; the other handlers take the log's lock themselves and pass a failure on as the command's
 * error text.
 */
#include "commands/activity_commands.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>

#include "commands/handlers.hpp"
#include "diagnostics/diagnostics.hpp"
#include "gitconfig/equivalent.hpp"
#include "lib/state/app_state.hpp"
#include "lib/shell/shell.hpp"

namespace commands {

namespace {

constexpr std::string_view kTarget = "tavrin_lib::activity";
constexpr size_t kDefaultLimit = 300;
constexpr size_t kMaxLimit = 1000;

// Handlers go through this before they touch a lock, so a context without state gives an error
// text instead of a null dereference.
std::expected<lib::AppState*, std::string> state_of(const Context& c) {
  if (!c.state) return std::unexpected(std::string("the application state is not ready"));
  return c.state;
}

}  // namespace

std::optional<activity::Entry> log_and_emit(const Context& ctx, const std::string& repo_id, const std::string& kind,
                                            const std::string& text, const std::vector<std::string>& commands,
                                            const std::optional<activity::Agent>& agent) {
  if (!ctx.state) return std::nullopt;
  lib::AppState& state = *ctx.state;

  std::vector<std::string> lines;
  std::string repo_name;
  std::vector<std::string> hide;
  {
    auto lib = state.library.lock();
    if (!lib) return std::nullopt;
    // A library path with no directory part has an empty parent, which stands for the current
    // directory here.
    std::filesystem::path data_dir = state.library_path.parent_path();
    if (data_dir.empty()) data_dir = ".";
    lines = gitconfig::with_settings(data_dir, **lib, repo_id, commands);
    // An id the library does not know leaves the name empty; the entry is still written.
    if (const library::RepoEntry* r = (*lib)->repo(repo_id)) repo_name = r->name;
    // Copied out now because append uses the paths after the library's lock has been released.
    hide = (*lib)->key_paths();
  }

  std::expected<activity::Entry, std::string> written;
  {
    auto log = state.activity.lock();
    if (!log) return std::nullopt;
    written = (*log)->append(repo_id, repo_name, kind, text, lines, agent, hide);
  }
  if (!written) {
    diagnostics::warn(kTarget, "activity log: {}", written.error());
    return std::nullopt;
  }
  // Without a shell the entry is written and returned all the same, just not announced.
  if (ctx.app) ctx.app->emit("log-entry", activity::to_json(*written));
  return std::move(*written);
}

}  // namespace commands

namespace commands::handlers {

Answer log_append(Context& c, const keys::log_append& a) {
  const auto& kind = a.get<"kind">();
  // log_and_emit does not check the kind, so text from the page has to be checked here.
  if (kind != "info" && kind != "error" && kind != "success")
    return std::unexpected(fmt::format("not a log kind: {}", kind));
  auto entry = log_and_emit(c, a.get<"repoId">(), kind, a.get<"text">(), a.get<"commands">(), std::nullopt);
  if (!entry) return std::unexpected(std::string("the activity log could not be written"));
  return activity::to_json(*entry);
}

Answer log_read(Context& c, const keys::log_read& a) {
  // Parsed before the lock is taken, so a bad scope fails without touching the log.
  TRY_ARG(scope, activity::Scope::parse(a.get<"scope">(), a.get<"repoId">()));
  TRY_ARG(state, state_of(c));
  auto log = state->activity.lock();
  if (!log) return std::unexpected(log.error());
  // No limit gives 300, 0 gives 1 and 5000 gives 1000.
  const size_t n = std::clamp<size_t>(a.get<"limit">().value_or(kDefaultLimit), 1, kMaxLimit);
  return activity::to_json((*log)->read(scope, a.get<"before">(), n));
}

Answer log_clear(Context& c, const keys::log_clear& a) {
  TRY_ARG(scope, activity::Scope::parse(a.get<"scope">(), a.get<"repoId">()));
  TRY_ARG(state, state_of(c));
  auto log = state->activity.lock();
  if (!log) return std::unexpected(log.error());
  if (auto r = (*log)->clear(scope); !r) return std::unexpected(r.error());
  return json::Json(nullptr);
}

Answer log_days(Context& c, const keys::log_days&) {
  TRY_ARG(state, state_of(c));
  auto log = state->activity.lock();
  if (!log) return std::unexpected(log.error());
  return json::Json((*log)->days());
}

Answer set_log_days(Context& c, const keys::set_log_days& a) {
  TRY_ARG(state, state_of(c));
  auto log = state->activity.lock();
  if (!log) return std::unexpected(log.error());
  if (auto r = (*log)->set_days(a.get<"days">()); !r) return std::unexpected(r.error());
  // Answers with what the log now holds, not with the argument.
  return json::Json((*log)->days());
}

}  // namespace commands::handlers
