#pragma once
// Remote checks as jobs run them: the check job's body, and the listener
// through which every fetch of a job refreshes the fetched remote's check.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "git/remote/fetch.hpp"
#include "jobs/runners/runners.hpp"

namespace jobs {

struct CheckResult {
  json::Json snapshot;
  std::vector<CheckFailure> failures;
  std::vector<std::string> commands;
};

// Lists the one remote given, or every remote, records and saves a check for
// each one reached; a remote that fails is reported and the next one checked.
[[nodiscard]] std::expected<CheckResult, std::string> run_check(const App& app, const std::string& job_id,
                                                  const std::filesystem::path& known_hosts_file, const RemoteJob& job,
                                                  const std::optional<std::string>& remote, Answers answers);

// Installs, for the calling thread, a listener that records and saves the
// check of every fetched remote; its failures are only logged.
[[nodiscard]] git::Listening saving_listings(const App& app, const std::string& repo_path);

}  // namespace jobs
