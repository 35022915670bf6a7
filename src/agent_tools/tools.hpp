#pragma once
// The agent tools: the fixed catalogue, the frame every call runs in (the
// repository it names, the tool's mode there, the user's approval, hidden
// secrets, failed attempts reported), the shared readers and the arms.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent_tools/backend.hpp"
#include "equiv/equiv.hpp"
#include "git/remote/push.hpp"
#include "util/json/json.hpp"

namespace agent_tools {

// The 35 tool entries, in their fixed order; a fresh value on every call.
json::Json list();

// One tool call: run, then secrets hidden in whatever comes back, and a
// failed change reported to the activity log.
[[nodiscard]] Outcome call(Backend& backend, std::string_view name, const json::Json& args);
// The guards, then the tool's arm.
[[nodiscard]] Outcome run(Backend& backend, std::string_view name, const json::Json& args);

// The repository "repo_id" names among those the caller may reach.
[[nodiscard]] std::expected<AllowedRepo, std::string> main_repository(Backend& backend, const json::Json& args);
// The same, switched to the linked worktree "worktree" names, when it names one.
[[nodiscard]] std::expected<AllowedRepo, std::string> repository(Backend& backend, const json::Json& args);

// The argument of that name, whatever its type; none when absent.
const json::Json* member(const json::Json& args, std::string_view key);
[[nodiscard]] std::expected<std::string, std::string> required(const json::Json& args, std::string_view key);
std::optional<std::string> text(const json::Json& args, std::string_view key);
[[nodiscard]] std::expected<std::vector<std::string>, std::string> paths(const json::Json& args);
// A non-negative JSON integer; anything else is none.
std::optional<uint64_t> whole(const json::Json& args, std::string_view key);
// A JSON integer within int64; a fraction or anything else is none.
std::optional<int64_t> signed_whole(const json::Json& args, std::string_view key);
// A JSON boolean; anything else is none.
std::optional<bool> flag(const json::Json& args, std::string_view key);
// "{n} commit" or "{n} commits".
std::string plural(uint64_t count);
[[nodiscard]] std::expected<Identity, std::string> identity(Backend& backend, const AllowedRepo& repo);

// {"commands","message"} of a finished agent job, reported first.
json::Json reported(Backend& backend, const AllowedRepo& repo, std::string_view tool, const equiv::Done& done);

struct Backup {
  enum class Kind { none, checked_out, named };
  Kind kind = Kind::none;
  std::string branch;  // for named
};

// A change of the working copy or history under the repository's turn:
// backup, the work, the LFS and submodule follow-up; reported once the turn
// is released. Answers {"backup","commands","message"}.
[[nodiscard]] Outcome changed(Backend& backend, const AllowedRepo& repo, std::string_view tool, const Backup& backup,
                              const std::function<std::expected<equiv::Done, std::string>()>& work);

// Nothing when the user approves (or the tool is allowed without asking),
// else the refusal text. A tool whose fresh mode is off is refused outright.
[[nodiscard]] std::expected<void, std::string> approved_as(Backend& backend, const AllowedRepo& repo,
                                                           std::string_view tool, const std::string& title,
                                                           const std::string& description, const std::string& button,
                                                           std::string_view verb);
[[nodiscard]] std::expected<void, std::string> approved(Backend& backend, const AllowedRepo& repo,
                                                        std::string_view tool, const std::string& push_description);
std::string describe_push(const git::PushPlan& plan, bool set_upstream);
// What the general dialog says a tool's call asks to do.
std::string describe_write(std::string_view tool, const json::Json& args);
// Refuses a write when fetching origin brings anything new.
[[nodiscard]] std::expected<void, std::string> look_at_origin(Backend& backend, const AllowedRepo& repo,
                                                              std::string_view verb);

// "{place} doesn't let agents use {tool}: …".
std::string refused_text(const AllowedRepo& repo, std::string_view tool);

// The read arms; none when the name is no read tool.
std::optional<Outcome> read_arm(Backend& backend, std::string_view name, const json::Json& args);
// The arms that change one repository on this machine; none for other names.
std::optional<Outcome> change_arm(Backend& backend, std::string_view name, const json::Json& args);
// The network, LFS and worktree arms; none for other names.
std::optional<Outcome> remote_arm(Backend& backend, std::string_view name, const json::Json& args);
// One LFS lock action as the agent's job, reported, then the cached locks.
Outcome lock_arm(Backend& backend, const AllowedRepo& repo, std::string_view tool, const lfs::LockAction& action);

}  // namespace agent_tools
