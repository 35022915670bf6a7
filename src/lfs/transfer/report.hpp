#pragma once
// The per-thread progress sink: a job installs one for its run, and every LFS
// step on that thread reports its progress lines through `report`.
#include <functional>
#include <optional>
#include <string>

namespace lfs {

using Progress = std::function<void(std::string)>;

// Restores the sink that was installed before it when dropped.
class [[nodiscard]] Reporting {
 public:
  explicit Reporting(std::optional<Progress> previous) : previous_(std::move(previous)) {}
  Reporting(Reporting&& o) noexcept : previous_(std::move(o.previous_)), active_(o.active_) { o.active_ = false; }
  Reporting(const Reporting&) = delete;
  Reporting& operator=(const Reporting&) = delete;
  Reporting& operator=(Reporting&&) = delete;
  ~Reporting();

 private:
  std::optional<Progress> previous_;
  bool active_ = true;
};

// Installs `sink` for the current thread.
Reporting reporting(Progress sink);

// Hands the text to the thread's sink; dropped when none is installed, or
// when called from inside the sink itself.
void report(std::string text);

}  // namespace lfs
