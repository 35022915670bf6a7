#pragma once
// libcurl, loaded the first time a transfer needs it, and the options of one
// of its handles, set in order.
//
// The library and its chain (TLS, Kerberos, LDAP, HTTP/2, ...) cost several
// milliseconds to map and relocate: most commands never make an HTTP request,
// so it is opened with dlopen on first use rather than linked. The headers give
// the types and constants; every call goes through `Curl`.
//
// A request never goes on without an option the library refused (a protocol
// limit, a verification setting, a size cap): the first refusal skips the rest
// and is the request's error, checked before it is sent.
#include <curl/curl.h>

#include <expected>
#include <string>

namespace curlopt {

// The functions of libcurl that Tavrin calls, resolved once.
struct Curl {
  CURLcode (*global_init)(long flags) = nullptr;
  CURL* (*easy_init)() = nullptr;
  void (*easy_cleanup)(CURL* handle) = nullptr;
  CURLcode (*easy_setopt)(CURL* handle, CURLoption option, ...) = nullptr;
  CURLcode (*easy_perform)(CURL* handle) = nullptr;
  CURLcode (*easy_getinfo)(CURL* handle, CURLINFO info, ...) = nullptr;
  const char* (*easy_strerror)(CURLcode code) = nullptr;
  const curl_easyoption* (*easy_option_by_id)(CURLoption id) = nullptr;
  curl_slist* (*slist_append)(curl_slist* list, const char* line) = nullptr;
  void (*slist_free_all)(curl_slist* list) = nullptr;
  CURLU* (*url)() = nullptr;
  void (*url_cleanup)(CURLU* handle) = nullptr;
  CURLUcode (*url_set)(CURLU* handle, CURLUPart what, const char* part, unsigned int flags) = nullptr;
  CURLUcode (*url_get)(const CURLU* handle, CURLUPart what, char** part, unsigned int flags) = nullptr;
  void (*free)(void* p) = nullptr;
};

// The library, loaded and set up (curl_global_init) on the first call; every
// later call answers the same. The error says what could not be loaded.
[[nodiscard]] std::expected<const Curl*, std::string> curl();

// Loads the library of that name and resolves every function of `Curl` in it:
// the work of curl(), without the set-up and without keeping the result.
[[nodiscard]] std::expected<Curl, std::string> load(const char* soname);

class Options {
 public:
  Options(const Curl& curl, CURL* handle) : curl_(curl), handle_(handle) {}

  template <class V>
  Options& set(CURLoption option, V value) {
    if (refused_ == CURLE_OK) {
      refused_ = curl_.easy_setopt(handle_, option, value);
      if (refused_ != CURLE_OK) option_ = option;
    }
    return *this;
  }

  // Nothing when every option was taken; else which one was refused, and why.
  [[nodiscard]] std::expected<void, std::string> result() const;

 private:
  const Curl& curl_;
  CURL* handle_;
  CURLcode refused_ = CURLE_OK;
  CURLoption option_{};
};

}  // namespace curlopt
