#pragma once
// A value behind its own mutex that becomes poisoned when a holder unwinds
// with an exception, after which every lock() fails with the fixed text
// ("library lock poisoned", ...).
#include <exception>
#include <expected>
#include <mutex>
#include <string>

namespace util {

template <class T>
class Guarded {
 public:
  class Guard {
   public:
    Guard(Guarded& g) : g_(&g), lock_(g.m_), exceptions_(std::uncaught_exceptions()) {}
    Guard(Guard&& o) noexcept : g_(o.g_), lock_(std::move(o.lock_)), exceptions_(o.exceptions_) { o.g_ = nullptr; }
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (g_ && lock_.owns_lock() && std::uncaught_exceptions() > exceptions_) g_->poisoned_ = true;
    }
    T& operator*() { return g_->value_; }
    T* operator->() { return &g_->value_; }
    // Marks the lock poisoned on purpose (a holder that found its state broken).
    void poison() { g_->poisoned_ = true; }

   private:
    Guarded* g_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_;
  };

  Guarded(std::string name, T value = T{}) : name_(std::move(name)), value_(std::move(value)) {}

  [[nodiscard]] std::expected<Guard, std::string> lock() {
    Guard g(*this);
    if (poisoned_) return std::unexpected(name_ + " lock poisoned");
    return g;
  }

  bool poisoned() {
    std::lock_guard l(m_);
    return poisoned_;
  }

 private:
  std::string name_;
  std::mutex m_;
  bool poisoned_ = false;
  T value_;
};

}  // namespace util
