// The page's way to start background fetches and checks of the remotes.
#include <filesystem>

#include "commands/handlers.hpp"
#include "commands/remote_jobs.hpp"
#include "jobs/runners/runners.hpp"
#include "lib/state/app_state.hpp"
#include "lib/shell/dispatcher.hpp"

namespace commands {

// The result holds plain pointers into state and to shell and owns neither, so both must outlive
// each job that uses it.
jobs::App job_app(lib::AppState& state, lib::Shell& shell) {
  jobs::App app;
  app.shell = &shell;
  app.jobs = &state.jobs;
  app.known_hosts = &state.known_hosts;
  app.remote_checks = &state.remote_checks;
  app.remote_checks_path = state.remote_checks_path;
  return app;
}

// Requires both state and app, so the handlers can dereference either half of the pair without a
// further test.
std::expected<std::pair<lib::AppState*, lib::Shell*>, std::string> parts(const Context& c) {
  if (!c.state || !c.app) return std::unexpected(std::string("the application state is not ready"));
  return std::pair{c.state, c.app};
}

// Passes a failed start on as the error; otherwise the answer is the new job's id as a JSON
// string.
Answer id_answer(std::expected<std::string, std::string> id) {
  if (!id) return std::unexpected(id.error());
  return json::Json(*id);
}

namespace handlers {

Answer start_fetch_job(Context& c, const keys::start_fetch_job& a) {
  auto job = remote_job(a);
  TRY_ARG(p, parts(c));
  return id_answer(jobs::start_fetch_job(job_app(*p.first, *p.second), p.first->known_hosts_path, std::move(job)));
}

// Differs from the fetch in one more argument, the remote to check. The answer carries the job's
// id, not what the check finds.
Answer start_check_job(Context& c, const keys::start_check_job& a) {
  auto job = remote_job(a);
  auto remote = a.get<"remote">();
  TRY_ARG(p, parts(c));
  return id_answer(
      jobs::start_check_job(job_app(*p.first, *p.second), p.first->known_hosts_path, std::move(job), remote));
}

}  // namespace handlers

}  // namespace commands
