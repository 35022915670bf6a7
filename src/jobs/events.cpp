/*
 * Turns job events into JSON and delivers them, first to an installed fleet hook and then to the
 * page. The to_json overloads nest: a payload wraps an event, which may wrap a question, and
 * events and questions carry a "kind" string to tell them apart. The installed hooks are shared
 * state behind a mutex, held by shared pointer, so a sender takes its own reference and calls out
 * with the lock free. end_job ties this to the job manager by releasing a job's marks before its
 * last event.
 */
#include "jobs/events.hpp"

#include <memory>
#include <mutex>

#include "diagnostics/diagnostics.hpp"
#include "jobs/job_manager.hpp"
#include "lib/shell/shell.hpp"

namespace jobs {

namespace {

// Merges lambdas into one visitor. The visitors below have no catch-all, so a new variant
// alternative fails to compile until it gets its own lambda.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

std::mutex hooks_mutex;
std::shared_ptr<const FleetHooks> hooks_value;

// Hands out a reference instead of keeping the lock: a hook called by emit may take long, or call
// set_fleet_hooks itself, without blocking on hooks_mutex, and a set replaced meanwhile lives
// until its last user is done.
std::shared_ptr<const FleetHooks> current_hooks() {
  std::lock_guard l(hooks_mutex);
  return hooks_value;
}

}  // namespace

// Defined by exclusion, so an alternative added to the variant counts as final unless it is named
// here.
bool JobEvent::is_final() const {
  return !std::holds_alternative<Progress>(value) && !std::holds_alternative<Question>(value);
}

void to_json(json::Json& j, const CheckFailure& f) {
  j = json::Json::object();
  j["remote"] = f.remote;
  j["error"] = f.error;
}

void to_json(json::Json& j, const JobQuestion& q) {
  j = json::Json::object();
  std::visit(Overloaded{
                 [&](const JobQuestion::TrustHost& t) {
                   j["kind"] = "trust_host";
                   j["host"] = t.host;
                   j["key_type"] = t.key_type;
                   j["fingerprint"] = t.fingerprint;
                   // The extra fields depend on the situation: a new host adds none, a new type
                   // lists the trusted keys, and a changed key carries the old one with
                   // was_replaced.
                   std::visit(Overloaded{
                                  [&](const JobQuestion::TrustHost::NewHost&) { j["situation"] = "new_host"; },
                                  [&](const JobQuestion::TrustHost::NewType& s) {
                                    j["situation"] = "new_type";
                                    j["trusted"] = s.trusted;
                                  },
                                  [&](const JobQuestion::TrustHost::Changed& s) {
                                    j["situation"] = "changed";
                                    j["old"] = s.old;
                                    j["was_replaced"] = s.was_replaced;
                                  },
                              },
                              t.situation);
                   j["confirmation"] = t.confirmation;
                 },
                 [&](const JobQuestion::Passphrase& p) {
                   j["kind"] = "passphrase";
                   j["key_path"] = p.key_path;
                 },
             },
             q.value);
}

void to_json(json::Json& j, const JobEvent& e) {
  j = json::Json::object();
  std::visit(Overloaded{
                 [&](const JobEvent::Progress& p) {
                   j["kind"] = "progress";
                   j["message"] = p.message;
                 },
                 [&](const JobEvent::Question& q) {
                   j["kind"] = "question";
                   j["question"] = q.question;
                 },
                 [&](const JobEvent::Done& d) {
                   j["kind"] = "done";
                   j["snapshot"] = d.snapshot;
                   j["summary"] = d.summary;
                   j["commands"] = d.commands;
                 },
                 [&](const JobEvent::Checked& c) {
                   j["kind"] = "checked";
                   j["snapshot"] = c.snapshot;
                   j["failures"] = c.failures;
                   j["commands"] = c.commands;
                 },
                 [&](const JobEvent::Synced& s) {
                   j["kind"] = "synced";
                   j["snapshot"] = s.snapshot;
                   j["message"] = s.message;
                   j["commands"] = s.commands;
                 },
                 [&](const JobEvent::Cloned& c) {
                   j["kind"] = "cloned";
                   j["path"] = c.path;
                   j["message"] = c.message;
                   j["commands"] = c.commands;
                 },
                 [&](const JobEvent::Failed& f) {
                   j["kind"] = "failed";
                   j["error"] = f.error;
                 },
             },
             e.value);
}

void to_json(json::Json& j, const JobEventPayload& p) {
  j = json::Json::object();
  j["job_id"] = p.job_id;
  j["event"] = p.event;
}

void to_json(json::Json& j, const AgentJob& a) {
  j = json::Json::object();
  j["job_id"] = a.job_id;
  j["repo_id"] = a.repo_id;
  j["kind"] = a.kind;
}

void emit(lib::Shell& app, const std::string& job_id, JobEvent event) {
  JobEventPayload payload{job_id, std::move(event)};
  if (auto hooks = current_hooks(); hooks && hooks->forward_job) {
    // What the fleet does with a relay failure is its own business; a throw is
    // logged as a panic and the page still gets the event.
    diagnostics::run_guarded([&] { hooks->forward_job(payload.job_id, payload); });
  }
  // Conversion to JSON happens inside the try as well, so a failure there, like one in the shell,
  // ends as a debug line and the job carries on.
  try {
    app.emit("job-event", json::Json(payload));
  } catch (const std::exception& e) {
    diagnostics::debug("jobs", "job {}: event not emitted: {}", payload.job_id, e.what());
  } catch (...) {
    diagnostics::debug("jobs", "job {}: event not emitted", payload.job_id);
  }
}

void emit_synced(lib::Shell& app, const std::string& job_id, const SyncOutcome& outcome) {
  if (!outcome) {
    emit(app, job_id, JobEvent{JobEvent::Failed{outcome.error()}});
    return;
  }
  emit(app, job_id, JobEvent{JobEvent::Synced{outcome->snapshot, outcome->done.message, outcome->done.commands}});
}

void emit_agent_job(lib::Shell& app, const AgentJob& job) {
  try {
    app.emit("agent-job", json::Json(job));
  } catch (...) {
    diagnostics::debug("jobs", "agent job {}: announcement not emitted", job.job_id);
  }
}

// The event goes last because the page may react to it by starting another job on the same
// repository, and try_start would refuse that while the key is still in the busy set.
void end_job(JobManager& jobs, lib::Shell& app, const std::string& busy_key, const std::string& job_id,
             JobEvent final_event) {
  jobs.finish(busy_key);
  jobs.clear_pending(job_id);
  emit(app, job_id, std::move(final_event));
}

// An emit that already took the earlier hooks can still call them after this returns, so whatever
// they refer to must outlive such a call.
void set_fleet_hooks(std::optional<FleetHooks> hooks) {
  std::shared_ptr<const FleetHooks> next;
  if (hooks) next = std::make_shared<const FleetHooks>(std::move(*hooks));
  std::lock_guard l(hooks_mutex);
  hooks_value = std::move(next);
}

std::optional<FleetHooks> fleet_hooks() {
  auto h = current_hooks();
  if (!h) return std::nullopt;
  return *h;
}

}  // namespace jobs
