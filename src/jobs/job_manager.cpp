/*
 * Tracks running work in three separately locked collections: busy keys, answer senders by job id
 * and wake senders by job id. A job takes its key with try_start or wait_turn and registers a
 * sender; answer or adopt then reaches the job through that sender until it is removed. A poisoned
 * lock is an error where the caller gets a result and a silent no-op in the void methods.
 */
#include "jobs/job_manager.hpp"

#include <fmt/format.h>

namespace jobs {

// The exchange empties the pointer first, so a second release, or the destructor after a manual
// one, does nothing.
void BusyMark::release() {
  if (jobs_) std::exchange(jobs_, nullptr)->finish(key_);
}

JobManager::JobManager() : JobManager(util::system_clock(), Limits{}) {}

JobManager::JobManager(std::shared_ptr<util::Clock> clock, Limits limits) : clock_(std::move(clock)), limits_(limits) {}

std::expected<void, std::string> JobManager::try_start(const std::string& key) {
  auto busy = busy_.lock();
  if (!busy) return std::unexpected(busy.error());
  if (!(*busy)->insert(key).second) return std::unexpected(fmt::format("a job is already running for {}", key));
  return {};
}

void JobManager::finish(const std::string& key) {
  auto busy = busy_.lock();
  if (busy) (*busy)->erase(key);
}

std::expected<void, std::string> JobManager::wait_turn(const std::string& key, std::chrono::milliseconds timeout) {
  const auto deadline = clock_->now() + timeout;
  for (;;) {
    // Any failure, a poisoned lock included, counts as busy.
    if (try_start(key)) return {};
    // The check follows a failed try and the sleep is not cut short: with a 500 ms time-out and a
    // 200 ms poll, tries come at about 0, 200, 400 and 600 ms, and the last one can still win.
    if (clock_->now() >= deadline)
      return std::unexpected(std::string("Tavrin is still busy with this repository: try again in a moment"));
    clock_->sleep_for(limits_.poll);
  }
}

// Senders that leave a map are destroyed after its lock is released.

void JobManager::register_pending(const std::string& job_id, Sender<AnswerDto> sender) {
  auto pending = pending_.lock();
  // Poisoned: the sender is dropped on return, so the job finds its channel closed.
  if (!pending) return;
  // try_emplace yields the existing sender or a new empty one. The swap leaves the old one in the
  // parameter, so reusing an id closes the earlier channel if that was its last sender.
  std::swap((*pending)->try_emplace(job_id).first->second, sender);
}

void JobManager::clear_pending(const std::string& job_id) {
  // Declared ahead of the lock because locals are destroyed in reverse order; the other way round,
  // the sender's closing step would run under the map's lock.
  Sender<AnswerDto> dropped;
  auto pending = pending_.lock();
  if (!pending) return;
  auto it = (*pending)->find(job_id);
  if (it == (*pending)->end()) return;
  dropped = std::move(it->second);
  (*pending)->erase(it);
}

std::expected<void, std::string> JobManager::answer(const std::string& job_id, AnswerDto answer) {
  auto pending = pending_.lock();
  if (!pending) return std::unexpected(pending.error());
  auto it = (*pending)->find(job_id);
  if (it == (*pending)->end()) return std::unexpected(fmt::format("no job waiting for an answer with id {}", job_id));
  // The entry stays either way: only clear_pending removes it.
  if (!it->second.send(std::move(answer))) return std::unexpected(std::string("the job is no longer listening"));
  return {};
}

void JobManager::put_adoptable(const std::string& job_id, Sender<Wake> wake) {
  auto adoptable = adoptable_.lock();
  if (!adoptable) return;
  std::swap((*adoptable)->try_emplace(job_id).first->second, wake);
}

void JobManager::remove_adoptable(const std::string& job_id) {
  Sender<Wake> dropped;
  auto adoptable = adoptable_.lock();
  if (!adoptable) return;
  auto it = (*adoptable)->find(job_id);
  if (it == (*adoptable)->end()) return;
  dropped = std::move(it->second);
  (*adoptable)->erase(it);
}

std::expected<void, std::string> JobManager::adopt(const std::string& job_id) {
  auto adoptable = adoptable_.lock();
  if (!adoptable) return std::unexpected(adoptable.error());
  auto it = (*adoptable)->find(job_id);
  if (it == (*adoptable)->end()) return std::unexpected(fmt::format("no agent job waiting with id {}", job_id));
  if (!it->second.send(Wake{})) return std::unexpected(std::string("the job is no longer waiting"));
  return {};
}

}  // namespace jobs
