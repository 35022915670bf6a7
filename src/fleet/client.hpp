#pragma once
// The fleet client: one per process, held by the shell beside the application
// state. Everything it knows lives in one shared record behind a single lock.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "fleet/identity.hpp"
#include "fleet_proto/wire.hpp"
#include "util/json/json.hpp"
#include "util/seam.hpp"

namespace commands {
struct Context;
}
namespace jobs {
struct JobEventPayload;
}
namespace git {
struct RepoStatus;
}
namespace lib {
class Shell;
}

namespace fleet::client {

using fleet_proto::crypto::BossCert;
using fleet_proto::wire::Frame;
using fleet_proto::wire::FromServer;
using fleet_proto::wire::MachineInfo;
using fleet_proto::wire::ToServer;

// One answer handed from one thread to another. The sending end drops the
// slot when it goes without an answer, so the waiter learns of it.
template <class T>
class Slot {
 public:
  void put(T v) {
    std::lock_guard l(m_);
    if (!value_ && !dropped_) value_ = std::move(v);
  }
  void drop() {
    std::lock_guard l(m_);
    dropped_ = true;
  }
  bool ready() {
    std::lock_guard l(m_);
    return value_.has_value() || dropped_;
  }
  std::optional<T> take() {
    std::lock_guard l(m_);
    return std::move(value_);
  }

 private:
  std::mutex m_;
  std::optional<T> value_;
  bool dropped_ = false;
};

template <class T>
class Sender {
 public:
  explicit Sender(std::shared_ptr<Slot<T>> s) : slot_(std::move(s)) {}
  Sender(Sender&&) noexcept = default;
  Sender& operator=(Sender&& o) noexcept {
    if (this != &o) {
      if (slot_) slot_->drop();
      slot_ = std::move(o.slot_);
    }
    return *this;
  }
  ~Sender() {
    if (slot_) slot_->drop();
  }
  void send(T v) {
    if (slot_) slot_->put(std::move(v));
  }

 private:
  std::shared_ptr<Slot<T>> slot_;
};

// The queue of frames to write to the relay; any number of writers, one reader.
class Outbox {
 public:
  // False once the connection that read it has ended.
  bool put(Frame f);
  std::optional<Frame> take();
  void close();

 private:
  std::mutex m_;
  std::deque<Frame> frames_;
  bool closed_ = false;
};

using CallResult = std::expected<json::Json, std::string>;

// A relayed call of this machine waiting for its reply, and the machine it
// went to: only that machine's reply completes it.
struct PendingCall {
  std::string machine;
  Sender<CallResult> slot;
};

// What a status report tells of one library repository besides its status,
// found by whoever holds the library.
struct ReportSource {
  std::string repo_id;
  std::string name;
  // "{profile} › {project}", the profile alone, or "" without a known profile.
  std::string place;
  // The origin URL as configured.
  std::string url;
};
// The source of the repository in `folder`; none when it is not in the
// library, has no readable origin, or the library cannot be read.
using ReportLookup = std::function<std::optional<ReportSource>(const std::string& folder)>;

// Runs a command that another machine sent, once its certificate passed: the
// caller's name, the command and its arguments; the value or the error text.
using Runner = std::function<CallResult(const commands::Context& app, const std::string& caller,
                                        const std::string& command, const json::Json& args)>;

struct Shared {
  // Absent: the machine is in no fleet.
  std::optional<identity::Identity> identity;
  std::string state = "off";
  std::optional<uint64_t> retry_in;
  std::optional<std::string> note;
  std::vector<MachineInfo> machines;
  std::set<std::string> revoked_keys;
  std::optional<BossCert> boss_cert;
  std::shared_ptr<Outbox> outbox;
  std::deque<Sender<FromServer>> pending_asks;
  std::map<std::string, PendingCall> pending_calls;
  // Per caller, the nonce of every call run for it, until its certificate expires:
  // a call delivered twice runs once.
  std::map<std::string, std::map<std::string, int64_t>> seen_calls;
  std::map<std::string, std::tuple<json::Json, std::string, std::string>> reports;
  std::map<std::pair<std::string, std::string>, json::Json> statuses;
  std::map<std::string, std::string> job_callers;
  std::map<std::string, std::string> remote_jobs;
  std::deque<std::pair<std::string, std::vector<json::Json>>> recent_job_events;
  std::deque<std::pair<std::pair<std::string, std::string>, std::vector<json::Json>>> early_job_events;
  uint64_t generation = 0;
  uint64_t revision = 0;
};

// The status as the page sees it: nine keys, in order.
json::Json status_of(const Shared& s);
// True for a job event payload whose event kind is "done", "synced", "checked"
// or "failed"; anything else, "cloned" among it, is not a job's last word.
bool is_final(const json::Json& payload);
// Relays one job event to `machine`; the fleet lock is held. Never waits, and
// an event that cannot go out is lost.
void send_job_event(Shared& s, const std::string& machine, const json::Json& event);
// Whole seconds since 1970 by the fleet clock; 0 before 1970.
uint64_t now();
// The application's version text.
std::string version();

class Fleet {
 public:
  // The record held, for as long as this value lives.
  class Held {
   public:
    Shared& operator*() { return *shared_; }
    Shared* operator->() { return shared_; }

   private:
    friend class Fleet;
    Held(std::mutex& m, Shared& s) : lock_(m), shared_(&s) {}
    std::unique_lock<std::mutex> lock_;
    Shared* shared_;
  };

  struct State {
    std::mutex m;
    Shared shared;
    // Connection tasks still running, for a clean end.
    std::atomic<int> tasks{0};
    // Orders the "job-event"s of remote jobs: taken while the fleet lock is
    // still held, and released after the emits (fleet lock first, always).
    std::mutex emit_order;
    std::mutex runner_m;
    Runner runner;
    ReportLookup report_lookup;
  };

  // A machine in no fleet, with no identity file.
  Fleet();

  // Loads the identity from fleet.json; never fails. An identity whose secret
  // is no key counts as no identity, so every holder of one can seal with it.
  static Fleet create(const std::filesystem::path& path);

  const std::filesystem::path& path() const { return path_; }
  Held lock() const;

  // Starts the connection task when the machine has joined a fleet.
  void start(const commands::Context& app);
  // A new connection task; every older one is stale from here.
  void spawn(const commands::Context& app);
  json::Json status() const;
  // Raises the revision and sends "fleet-status"; the caller must not hold the lock.
  void emit(const commands::Context& app) const;

  // Joins the fleet that `join_string` names; the password and the code go
  // only into the sealed request.
  [[nodiscard]] std::expected<json::Json, std::string> join(const commands::Context& app, std::string_view join_string,
                                                            std::string_view name, std::string_view password,
                                                            std::string_view code);
  [[nodiscard]] std::expected<json::Json, std::string> leave(const commands::Context& app);
  // One request to the relay over the running connection and its answer.
  [[nodiscard]] std::expected<FromServer, std::string> ask(const ToServer& request) const;

  // Waits up to `limit` for every connection task to end (they end soon after
  // leaving); true when none runs.
  bool settle(std::chrono::milliseconds limit) const;

  // The Boss session: taken with the admin password and a code, dropped here
  // first whatever the server says. Both answer the status.
  [[nodiscard]] std::expected<json::Json, std::string> take_command(const commands::Context& app,
                                                                    std::string_view password, std::string_view code);
  json::Json drop_command(const commands::Context& app);
  // Runs `command` on `machine` through the relay and waits up to 120 s for its
  // reply; the member's value or text, unchanged.
  [[nodiscard]] CallResult call(const commands::Context& app, const std::string& machine, const std::string& command,
                                const json::Json& args);
  // What runs the calls of other machines; none: every command is refused.
  void set_runner(Runner runner);

  // Relays a job's event to the machine that started the job, or keeps it
  // until a caller claims the job.
  void forward_job(std::string_view job_id, const jobs::JobEventPayload& payload);
  // Claims a job for the machine that started it: its kept events go to it first.
  void serve_job(std::string_view job_id, std::string_view caller);
  std::optional<std::string> job_caller(std::string_view job_id) const;
  // The machine that runs a job started from here.
  std::optional<std::string> remote_job_machine(std::string_view job_id) const;
  // Shares a library repository's status with the other machines when
  // something other than its time changed. Reports no failure to its caller.
  void report(const commands::Context& app, std::string_view repo_path, const git::RepoStatus& status);
  void set_report_lookup(ReportLookup lookup);
  // This machine's reports and the other machines', as one list.
  json::Json grid() const;

 private:
  // The certificate for a call, renewed first in its last ten minutes.
  [[nodiscard]] std::expected<BossCert, std::string> boss_cert(const commands::Context& app);
  void register_remote_job(const commands::Context& app, const std::string& machine, const std::string& job_id);

  std::filesystem::path path_;
  std::shared_ptr<State> state_;
};

namespace test_seam {
// For tests only: run at the point where a claimed job's kept events are about
// to go out (member), and where a started remote job's held events are about
// to be emitted (commanding machine).
util::Seam<std::function<void()>>& serve_job_pause();
util::Seam<std::function<void()>>& register_job_pause();
}  // namespace test_seam

}  // namespace fleet::client
