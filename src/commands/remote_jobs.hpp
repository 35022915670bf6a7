#pragma once
// What the job runners reach of the application state, for the commands that start jobs.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "jobs/runners/runners.hpp"
#include "lib/shell/dispatcher.hpp"

namespace lib {
struct AppState;
class Shell;
}  // namespace lib

namespace commands {

jobs::App job_app(lib::AppState& state, lib::Shell& shell);

// Shared by the commands that start jobs.
[[nodiscard]] std::expected<std::pair<lib::AppState*, lib::Shell*>, std::string> parts(const Context& c);
Answer id_answer(std::expected<std::string, std::string> id);

// The one reading of a job command's way to its remote: "repoPath" (for a
// clone, "dest", the repository it makes), "sshKeyPath" and "useAgent".
template <class... Keys>
jobs::RemoteJob remote_job(const Args<Keys...>& a) {
  jobs::RemoteJob job;
  if constexpr (((Keys::name == std::string_view("repoPath")) || ...))
    job.repo_path = a.template get<"repoPath">();
  else
    job.repo_path = a.template get<"dest">();
  if (const std::optional<std::string>& key = a.template get<"sshKeyPath">()) job.access.ssh_key_path = *key;
  job.access.use_agent = a.template get<"useAgent">();
  return job;
}

}  // namespace commands
