#pragma once
// Everything the agent tools need of the running application, behind one
// interface, so the tools can be built and exercised without it. One backend
// serves every connection; its operations are called from the worker threads
// of tool calls, several at once, with the caller of caller.hpp set.
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "agent_access/agent_access.hpp"
#include "equiv/equiv.hpp"
#include "git/remote/push.hpp"
#include "git/views/submodules.hpp"
#include "jobs/runners/runners.hpp"
#include "lfs/actions/lock_action.hpp"
#include "util/json/json.hpp"

namespace agent_tools {

using agent_access::AllowedRepo;
using Outcome = std::expected<json::Json, std::string>;
using Work = std::function<Outcome()>;

struct Identity {
  std::string name;
  std::string email;
};

class Backend {
 public:
  virtual ~Backend() = default;

  // The repositories the calling agent may reach, in library order; empty when none.
  virtual std::vector<AllowedRepo> allowed() = 0;
  // The repository's origin fetched as an agent job (waits for its turn).
  [[nodiscard]] virtual std::expected<jobs::AgentFetch, std::string> fetch(const AllowedRepo& repo) = 0;
  // One activity entry credited to the caller, announced to the window. Never fails.
  virtual void report(const AllowedRepo& repo, json::Json payload) = 0;
  // The profile's author when both name and e-mail are set.
  virtual std::optional<Identity> identity(const AllowedRepo& repo) = 0;
  virtual bool always_merge_commit(const AllowedRepo& repo) = 0;
  // The work under the repository's turn (waiting up to 120 seconds for it),
  // released also when the work unwinds; without the turn the work never runs.
  [[nodiscard]] virtual Outcome exclusive(const AllowedRepo& repo, const Work& work) = 0;
  [[nodiscard]] virtual std::expected<equiv::Done, std::string> push(const AllowedRepo& repo, const git::PushPlan& plan,
                                                                     bool set_upstream) = 0;
  [[nodiscard]] virtual std::expected<equiv::Done, std::string> push_tag(const AllowedRepo& repo,
                                                                         const std::string& tag) = 0;
  [[nodiscard]] virtual std::expected<equiv::Done, std::string> update_submodules(
      const AllowedRepo& repo, const std::vector<std::string>& paths) = 0;
  // The LFS and submodule follow-up after files changed; its message may be empty.
  virtual equiv::Done after_files(const AllowedRepo& repo, const std::vector<git::SubmoduleInfo>& before) = 0;
  [[nodiscard]] virtual std::expected<equiv::Done, std::string> lfs_pull(const AllowedRepo& repo) = 0;
  [[nodiscard]] virtual std::expected<equiv::Done, std::string> lfs_lock(const AllowedRepo& repo,
                                                                         const lfs::LockAction& action) = 0;
  // A native dialog with the button and "Cancel", one at a time; true on yes.
  virtual bool approve(const AllowedRepo& repo, const std::string& title, const std::string& message,
                       const std::string& button) = 0;
  // The SSH key files the library names: what an answer to an agent must
  // never show, in whatever form a failure text carries them.
  virtual std::vector<std::string> key_paths() = 0;
};

}  // namespace agent_tools
