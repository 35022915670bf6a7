// The page's answers to job questions and its adoption of agent jobs.
#include "commands/handlers.hpp"
#include "lib/shell/dispatcher.hpp"
#include "jobs/answering.hpp"
#include "lib/state/app_state.hpp"

namespace {

std::expected<jobs::JobManager*, std::string> job_manager(const commands::Context& c) {
  if (!c.state) return std::unexpected(std::string("the application state is not ready"));
  return &c.state->jobs;
}

}  // namespace

namespace commands::handlers {

// Never log these arguments: an answer may hold a key's passphrase.
Answer answer_job_question(commands::Context& c, const keys::answer_job_question& a) {
  auto job_id = a.get<"jobId">();
  // A JSON-value argument that is absent arrives as null; the answer reader refuses it.
  const json::Node& answer = a.get<"answer">();
  TRY_ARG(jobs, job_manager(c));
  auto done = jobs::answer_job_question(*jobs, job_id, answer);
  if (!done) return std::unexpected(done.error());
  return json::Json(nullptr);
}

Answer adopt_agent_job(commands::Context& c, const keys::adopt_agent_job& a) {
  auto job_id = a.get<"jobId">();
  TRY_ARG(jobs, job_manager(c));
  auto done = jobs::adopt_agent_job(*jobs, job_id);
  if (!done) return std::unexpected(done.error());
  return json::Json(nullptr);
}

}  // namespace commands::handlers
