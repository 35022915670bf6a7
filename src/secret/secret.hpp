#pragma once
// Text that must not outlive its use (a key passphrase): its bytes are wiped
// when it is destroyed or overwritten, it has no JSON form and no printer.
#include <cstddef>
#include <memory>
#include <string_view>

namespace secret {

class Secret {
 public:
  Secret() = default;
  explicit Secret(std::string_view text);
  Secret(const Secret& other);
  Secret(Secret&& other) noexcept;
  Secret& operator=(const Secret& other);
  Secret& operator=(Secret&& other) noexcept;
  ~Secret();

  std::string_view view() const { return {data_.get() ? data_.get() : "", size_}; }
  // NUL-terminated, for C APIs.
  const char* c_str() const { return data_ ? data_.get() : ""; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  void wipe();

 private:
  std::unique_ptr<char[]> data_;
  size_t size_ = 0;
};

}  // namespace secret
