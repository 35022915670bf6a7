#pragma once
// What background jobs tell the window: progress, questions and one final
// outcome per job, sent as "job-event"; and the announcement of agent jobs.
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "equiv/equiv.hpp"
#include "git/core/fetch_summary.hpp"
#include "util/json/json.hpp"

namespace lib {
class Shell;
}

namespace jobs {

// A remote that a check could not reach.
struct CheckFailure {
  std::string remote;
  std::string error;
  bool operator==(const CheckFailure&) const = default;
};

struct JobQuestion {
  struct Passphrase {
    std::string key_path;
  };
  // A host key the store does not trust yet. Key objects and the confirmation
  // are written by the host-key store and carried here as they are.
  struct TrustHost {
    struct NewHost {};
    struct NewType {
      std::vector<json::Json> trusted;
    };
    struct Changed {
      json::Json old;
      bool was_replaced = false;
    };
    std::string host;
    std::string key_type;
    std::string fingerprint;
    std::variant<NewHost, NewType, Changed> situation;
    json::Json confirmation;
  };

  std::variant<TrustHost, Passphrase> value;
};

// The snapshot travels in its written form: whatever converts to JSON.
struct JobEvent {
  struct Progress {
    std::string message;
  };
  struct Question {
    JobQuestion question;
  };
  struct Done {
    json::Json snapshot;
    git::FetchSummary summary;
    std::vector<std::string> commands;
  };
  struct Checked {
    json::Json snapshot;
    std::vector<CheckFailure> failures;
    std::vector<std::string> commands;
  };
  struct Synced {
    json::Json snapshot;
    std::string message;
    std::vector<std::string> commands;
  };
  struct Cloned {
    std::string path;
    std::string message;
    std::vector<std::string> commands;
  };
  struct Failed {
    std::string error;
  };

  std::variant<Progress, Question, Done, Checked, Synced, Cloned, Failed> value;

  // "done", "checked", "synced", "cloned" and "failed" end a job.
  bool is_final() const;
};

struct JobEventPayload {
  std::string job_id;
  JobEvent event;
};

// Announces a job an agent started, before it waits to be adopted.
struct AgentJob {
  std::string job_id;
  std::string repo_id;
  std::string kind;
};

void to_json(json::Json& j, const CheckFailure& f);
void to_json(json::Json& j, const JobQuestion& q);
void to_json(json::Json& j, const JobEvent& e);
void to_json(json::Json& j, const JobEventPayload& p);
void to_json(json::Json& j, const AgentJob& a);

// The outcome of a remote operation run as a job: the snapshot read afterwards
// with the operation's Done, or the error text.
struct SyncResult {
  json::Json snapshot;
  equiv::Done done;
};
using SyncOutcome = std::expected<SyncResult, std::string>;

// Sends one job event: to the fleet first (it relays events of jobs a
// commanding machine started), then to the page as "job-event". Never fails.
void emit(lib::Shell& app, const std::string& job_id, JobEvent event);
// "failed" with the error, or "synced" with copies of the result.
void emit_synced(lib::Shell& app, const std::string& job_id, const SyncOutcome& outcome);
// "agent-job", straight to the page.
void emit_agent_job(lib::Shell& app, const AgentJob& job);

class JobManager;
// The end of a background job, in the order the window relies on: the busy
// mark is released, then the answer channel, then the one final event goes out.
void end_job(JobManager& jobs, lib::Shell& app, const std::string& busy_key, const std::string& job_id,
             JobEvent final_event);

// How the job frame reaches the fleet client, installed by whoever manages it.
struct FleetHooks {
  // Every job event of this machine, before the page sees it.
  std::function<void(const std::string& job_id, const JobEventPayload& payload)> forward_job;
  // The machine that runs a job started from here on another machine.
  std::function<std::optional<std::string>(const std::string& job_id)> remote_job_machine;
  // Runs a command on another machine; its result or the error text.
  std::function<std::expected<json::Json, std::string>(const std::string& machine, const std::string& command,
                                                       const json::Json& args)>
      call;
};

// Installs the hooks; nullopt when no fleet client is managed (the default).
void set_fleet_hooks(std::optional<FleetHooks> hooks);
std::optional<FleetHooks> fleet_hooks();

}  // namespace jobs
