#pragma once
// Unbounded first-in-first-out channels with one receiving end. Sending never
// waits and fails only once the receiver is gone; the receiver sees the channel
// closed once every copy of the sender is gone and the queue is empty.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace jobs {

enum class RecvError { timeout, closed };

namespace detail {

template <class T>
struct ChannelState {
  std::mutex m;
  std::condition_variable cv;
  std::deque<T> queue;
  bool receiver_gone = false;
  bool senders_gone = false;
};

}  // namespace detail

template <class T>
class Receiver;

template <class T>
class Sender {
 public:
  Sender() = default;

  // False when the receiving end is gone; the value is then dropped.
  bool send(T value) const {
    if (!core_) return false;
    auto& s = *core_->state;
    {
      std::lock_guard l(s.m);
      if (s.receiver_gone) return false;
      s.queue.push_back(std::move(value));
    }
    s.cv.notify_all();
    return true;
  }

  explicit operator bool() const { return core_ != nullptr; }

 private:
  // Shared by every copy of one sender; its end closes the channel.
  struct Core {
    std::shared_ptr<detail::ChannelState<T>> state;
    explicit Core(std::shared_ptr<detail::ChannelState<T>> s) : state(std::move(s)) {}
    Core(const Core&) = delete;
    Core& operator=(const Core&) = delete;
    ~Core() {
      {
        std::lock_guard l(state->m);
        state->senders_gone = true;
      }
      state->cv.notify_all();
    }
  };

  explicit Sender(std::shared_ptr<detail::ChannelState<T>> s) : core_(std::make_shared<Core>(std::move(s))) {}
  std::shared_ptr<Core> core_;

  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> channel();
};

template <class T>
class Receiver {
 public:
  Receiver() = default;
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept {
    if (this != &other) {
      close();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() { close(); }

  // Blocks until a value arrives; nullopt once the channel is closed and empty.
  std::optional<T> recv() {
    if (!state_) return std::nullopt;
    std::unique_lock l(state_->m);
    state_->cv.wait(l, [&] { return !state_->queue.empty() || state_->senders_gone; });
    return take(l);
  }

  template <class Rep, class Period>
  [[nodiscard]] std::expected<T, RecvError> recv_for(std::chrono::duration<Rep, Period> limit) {
    if (!state_) return std::unexpected(RecvError::closed);
    std::unique_lock l(state_->m);
    bool ready = state_->cv.wait_for(l, limit, [&] { return !state_->queue.empty() || state_->senders_gone; });
    if (!ready) return std::unexpected(RecvError::timeout);
    auto v = take(l);
    if (!v) return std::unexpected(RecvError::closed);
    return std::move(*v);
  }

  [[nodiscard]] std::expected<T, RecvError> try_recv() { return recv_for(std::chrono::milliseconds(0)); }

 private:
  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> s) : state_(std::move(s)) {}

  std::optional<T> take(std::unique_lock<std::mutex>&) {
    if (state_->queue.empty()) return std::nullopt;
    T v = std::move(state_->queue.front());
    state_->queue.pop_front();
    return v;
  }

  // Stops listening; whatever was queued is dropped outside the lock.
  void close() {
    if (!state_) return;
    std::deque<T> dropped;
    {
      std::lock_guard l(state_->m);
      state_->receiver_gone = true;
      dropped.swap(state_->queue);
    }
    state_.reset();
  }

  std::shared_ptr<detail::ChannelState<T>> state_;

  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> channel();
};

template <class T>
std::pair<Sender<T>, Receiver<T>> channel() {
  auto s = std::make_shared<detail::ChannelState<T>>();
  return {Sender<T>(s), Receiver<T>(s)};
}

}  // namespace jobs
