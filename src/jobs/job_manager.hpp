#pragma once
// One changing operation per repository at a time, and the conversations
// between background jobs and the window: answer channels of waiting jobs and
// agent jobs that the window may adopt. Nothing of it is stored.
#include <chrono>
#include <expected>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <type_traits>
#include <utility>

#include "jobs/answer.hpp"
#include "jobs/channel.hpp"
#include "util/clock.hpp"
#include "util/guarded.hpp"

namespace jobs {

struct Limits {
  // Between two attempts of wait_turn.
  std::chrono::milliseconds poll{200};
  // How long agents wait for a repository's turn.
  std::chrono::milliseconds turn{std::chrono::seconds(120)};
  // How long an agent job waits for the window to adopt it.
  std::chrono::milliseconds adoption{std::chrono::seconds(5)};
  // How long one question of an agent job waits for its answer.
  std::chrono::milliseconds agent_question{std::chrono::seconds(120)};
};

// The empty message that wakes an agent job when the window adopts it.
struct Wake {};

class JobManager;

// Owns a busy mark taken earlier and releases it on every way out.
class BusyMark {
 public:
  BusyMark(JobManager& jobs, std::string key) : jobs_(&jobs), key_(std::move(key)) {}
  BusyMark(BusyMark&& o) noexcept : jobs_(std::exchange(o.jobs_, nullptr)), key_(std::move(o.key_)) {}
  BusyMark& operator=(BusyMark&&) = delete;
  BusyMark(const BusyMark&) = delete;
  ~BusyMark() { release(); }
  void release();

 private:
  JobManager* jobs_;
  std::string key_;
};

class JobManager {
 public:
  JobManager();
  JobManager(std::shared_ptr<util::Clock> clock, Limits limits);
  JobManager(const JobManager&) = delete;
  JobManager& operator=(const JobManager&) = delete;

  const Limits& limits() const { return limits_; }

  // Busy set. Keys are compared as exact text.
  [[nodiscard]] std::expected<void, std::string> try_start(const std::string& key);
  void finish(const std::string& key);
  // Tries at once, then every poll interval until the time-out has passed.
  // Never call it on the thread that runs the window's event loop.
  [[nodiscard]] std::expected<void, std::string> wait_turn(const std::string& key, std::chrono::milliseconds timeout);
  [[nodiscard]] std::expected<void, std::string> wait_turn(const std::string& key) {
    return wait_turn(key, limits_.turn);
  }

  // Runs `work` (returning std::expected<T, std::string>) under the key's busy
  // mark, released also when the work throws.
  template <class F>
  std::invoke_result_t<F> exclusive(const std::string& key, F&& work) {
    using R = std::invoke_result_t<F>;
    if (auto started = try_start(key); !started) return R(std::unexpect, std::move(started.error()));
    BusyMark mark(*this, key);
    return std::forward<F>(work)();
  }

  // Answer channels of jobs that may ask the user something.
  void register_pending(const std::string& job_id, Sender<AnswerDto> sender);
  void clear_pending(const std::string& job_id);
  [[nodiscard]] std::expected<void, std::string> answer(const std::string& job_id, AnswerDto answer);

  // Agent jobs put their wake channel here themselves and take it out again;
  // both steps are skipped while the lock is poisoned.
  void put_adoptable(const std::string& job_id, Sender<Wake> wake);
  void remove_adoptable(const std::string& job_id);
  [[nodiscard]] std::expected<void, std::string> adopt(const std::string& job_id);

 private:
  friend struct JobManagerProbe;  // tests poison the locks

  std::shared_ptr<util::Clock> clock_;
  Limits limits_;
  util::Guarded<std::set<std::string, std::less<>>> busy_{"job"};
  util::Guarded<std::map<std::string, Sender<AnswerDto>, std::less<>>> pending_{"job"};
  util::Guarded<std::map<std::string, Sender<Wake>, std::less<>>> adoptable_{"job"};
};
}  // namespace jobs
