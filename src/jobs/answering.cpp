/*
 * Passes a user's answer on to the job that asked for it. If the fleet hooks name a machine for
 * the job, the JSON is sent there without being read here; otherwise read_answer types it and the
 * local JobManager takes it.
 */
#include "jobs/answering.hpp"

#include <sodium.h>

#include <vector>

#include "jobs/events.hpp"

namespace jobs {

namespace {

// Answers may carry a passphrase: clear every string of our copy once sent.
void wipe_strings(json::Json& value) {
  json::for_each_string(value, [](std::string& s) {
    // A compiler may drop a plain memset of memory about to be freed; sodium_memzero stays.
    if (!s.empty()) sodium_memzero(s.data(), s.size());
  });
}

struct WipedOnExit {
  json::Json& value;
  ~WipedOnExit() { wipe_strings(value); }
};

}  // namespace

std::expected<void, std::string> answer_job_question(JobManager& jobs, const std::string& job_id,
                                                     const json::Node& answer) {
  if (auto hooks = fleet_hooks(); hooks && hooks->remote_job_machine) {
    if (auto machine = hooks->remote_job_machine(job_id)) {
      if (!hooks->call) return std::unexpected(std::string("the fleet is not available"));
      json::Json args = json::Json::object();
      args["jobId"] = job_id;
      // Set up before the answer goes in, so the copy is wiped on a failed call, a normal return
      // or an exception alike.
      WipedOnExit wiped{args};
      args["answer"] = answer.to_json();
      auto result = hooks->call(*machine, "answer_job_question", args);
      if (!result) return std::unexpected(result.error());
      return {};
    }
  }
  auto dto = read_answer(answer);
  if (!dto) return std::unexpected(dto.error());
  return jobs.answer(job_id, std::move(*dto));
}

std::expected<void, std::string> adopt_agent_job(JobManager& jobs, const std::string& job_id) {
  return jobs.adopt(job_id);
}

}  // namespace jobs
