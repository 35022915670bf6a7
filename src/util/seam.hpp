#pragma once
// A value the code reads at one place where a test needs to put its own (a
// clock, a rename step, a lookup). A test puts its value in force with an
// Override, which gives the value before it back when it goes, so no test's
// value outlives the test. An empty value means the code's own behaviour.
#include <filesystem>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

namespace util {

template <class T>
class Override;

template <class T>
class Seam {
 public:
  // A copy of the value in force (the empty T when no Override lives).
  T get() const {
    std::lock_guard l(m_);
    return value_;
  }

 private:
  friend class Override<T>;
  mutable std::mutex m_;
  T value_{};
};

// `util::Override hooks(fsutil::rename_hooks(), {...});` for the rest of a scope.
template <class T>
class Override {
 public:
  Override(Seam<T>& seam, std::type_identity_t<T> value) : seam_(seam) {
    std::lock_guard l(seam_.m_);
    before_ = std::exchange(seam_.value_, std::move(value));
  }
  ~Override() {
    std::lock_guard l(seam_.m_);
    seam_.value_ = std::move(before_);
  }
  Override(const Override&) = delete;
  Override& operator=(const Override&) = delete;

 private:
  Seam<T>& seam_;
  T before_;
};

// The certificates a loopback server is verified against in place of the
// system's, by every client that speaks TLS (Git's remotes, LFS transfers,
// published host keys, the fleet's relay); Git's read them once, at the first
// remote of the process. Verification itself is never switched off.
Seam<std::optional<std::filesystem::path>>& test_ca_file();

}  // namespace util
