/*
 * Keeps a text in a heap buffer of its own and zeroes that buffer before freeing it; a copy gets a
 * second buffer, while a move hands the buffer over and leaves the source empty.
 */
#include "secret/secret.hpp"

#include <sodium.h>

#include <cstring>

namespace secret {

Secret::Secret(std::string_view text) : data_(new char[text.size() + 1]), size_(text.size()) {
  std::memcpy(data_.get(), text.data(), text.size());
  data_[size_] = '\0';
}

Secret::Secret(const Secret& other) : Secret(other.view()) {}

Secret::Secret(Secret&& other) noexcept : data_(std::move(other.data_)), size_(other.size_) { other.size_ = 0; }

Secret& Secret::operator=(const Secret& other) {
  if (this != &other) *this = Secret(other);
  return *this;
}

Secret& Secret::operator=(Secret&& other) noexcept {
  if (this != &other) {
    wipe();
    data_ = std::move(other.data_);
    size_ = other.size_;
    other.size_ = 0;
  }
  return *this;
}

Secret::~Secret() { wipe(); }

void Secret::wipe() {
  // The extra byte is the terminator. Unlike a plain memset before a free, sodium_memzero is not
  // optimised away.
  if (data_) sodium_memzero(data_.get(), size_ + 1);
  data_.reset();
  size_ = 0;
}

}  // namespace secret
