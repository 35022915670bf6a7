#include "curlopt/curlopt.hpp"

#include <dlfcn.h>

#include <mutex>

namespace curlopt {

namespace {

constexpr const char* kSoname = "libcurl.so.4";

template <class F>
bool resolve(void* lib, const char* name, F& into, std::string& missing) {
  void* sym = ::dlsym(lib, name);
  if (!sym) {
    if (missing.empty()) missing = name;
    return false;
  }
  into = reinterpret_cast<F>(sym);
  return true;
}

}  // namespace

std::expected<Curl, std::string> load(const char* soname) {
  // Never closed: handles and the global set-up live until the process ends.
  void* lib = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    const char* why = ::dlerror();
    return std::unexpected("could not load the HTTP client library " + std::string(soname) + " (" +
                           (why ? std::string(why) : std::string("unknown reason")) + ")");
  }
  Curl c;
  std::string missing;
  resolve(lib, "curl_global_init", c.global_init, missing);
  resolve(lib, "curl_easy_init", c.easy_init, missing);
  resolve(lib, "curl_easy_cleanup", c.easy_cleanup, missing);
  resolve(lib, "curl_easy_setopt", c.easy_setopt, missing);
  resolve(lib, "curl_easy_perform", c.easy_perform, missing);
  resolve(lib, "curl_easy_getinfo", c.easy_getinfo, missing);
  resolve(lib, "curl_easy_strerror", c.easy_strerror, missing);
  resolve(lib, "curl_easy_option_by_id", c.easy_option_by_id, missing);
  resolve(lib, "curl_slist_append", c.slist_append, missing);
  resolve(lib, "curl_slist_free_all", c.slist_free_all, missing);
  resolve(lib, "curl_url", c.url, missing);
  resolve(lib, "curl_url_cleanup", c.url_cleanup, missing);
  resolve(lib, "curl_url_set", c.url_set, missing);
  resolve(lib, "curl_url_get", c.url_get, missing);
  resolve(lib, "curl_free", c.free, missing);
  if (!missing.empty())
    return std::unexpected("the HTTP client library " + std::string(soname) + " has no function " + missing);
  return c;
}

std::expected<const Curl*, std::string> curl() {
  static std::once_flag once;
  static std::expected<Curl, std::string> loaded = std::unexpected(std::string());
  std::call_once(once, [] {
    loaded = load(kSoname);
    if (loaded && loaded->global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
      loaded = std::unexpected(std::string("could not set up the HTTP client library"));
  });
  if (!loaded) return std::unexpected(loaded.error());
  return &*loaded;
}

std::expected<void, std::string> Options::result() const {
  if (refused_ == CURLE_OK) return {};
  const curl_easyoption* known = curl_.easy_option_by_id(option_);
  const std::string name = known && known->name ? known->name : std::to_string(static_cast<int>(option_));
  return std::unexpected("the HTTP client refused its option " + name + " (" + curl_.easy_strerror(refused_) + ")");
}

}  // namespace curlopt
