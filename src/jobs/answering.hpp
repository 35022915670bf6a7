#pragma once
// The window's way back to its jobs: answers to questions and adoption of
// agent jobs, behind "answer_job_question" and "adopt_agent_job".
#include <expected>
#include <string>

#include "jobs/job_manager.hpp"
#include "util/json/json.hpp"

namespace jobs {

// A job that runs on another machine of the fleet gets the answer unchanged
// through the fleet; a local one through its answer channel.
[[nodiscard]] std::expected<void, std::string> answer_job_question(JobManager& jobs, const std::string& job_id,
                                                                   const json::Node& answer);

[[nodiscard]] std::expected<void, std::string> adopt_agent_job(JobManager& jobs, const std::string& job_id);

}  // namespace jobs
