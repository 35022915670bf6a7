#pragma once
// The options of one libcurl handle, set in order. A request never goes on
// without an option the library refused (a protocol limit, a verification
// setting, a size cap): the first refusal skips the rest and is the request's
// error, checked before it is sent.
#include <curl/curl.h>

#include <expected>
#include <string>

namespace curlopt {

class Options {
 public:
  explicit Options(CURL* handle) : handle_(handle) {}

  template <class V>
  Options& set(CURLoption option, V value) {
    if (refused_ == CURLE_OK) {
      refused_ = curl_easy_setopt(handle_, option, value);
      if (refused_ != CURLE_OK) option_ = option;
    }
    return *this;
  }

  // Nothing when every option was taken; else which one was refused, and why.
  [[nodiscard]] std::expected<void, std::string> result() const;

 private:
  CURL* handle_;
  CURLcode refused_ = CURLE_OK;
  CURLoption option_{};
};

}  // namespace curlopt
