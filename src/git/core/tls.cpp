#include "git/core/tls.hpp"

#include <dlfcn.h>
#include <git2.h>

#include <atomic>
#include <mutex>
#include <string>

#include "git/core/git_error.hpp"
#include "util/seam.hpp"

namespace git {

namespace {

thread_local bool in_set_up = false;

struct Noted {
  std::mutex m;
  std::optional<std::string> file;
  std::optional<std::string> folder;
};

Noted& noted() {
  static Noted* n = new Noted();  // read by the library's calls until the process ends
  return *n;
}

std::atomic<int> reads{0};

using ParseFn = int (*)(void* chain, const char* where);

ParseFn next(const char* name) {
  // The library's own function: the next definition after this one.
  return reinterpret_cast<ParseFn>(::dlsym(RTLD_NEXT, name));
}

int parse_or_note(void* chain, const char* where, bool folder) {
  if (in_set_up && where) {
    Noted& n = noted();
    std::lock_guard l(n.m);
    (folder ? n.folder : n.file) = where;
    // Success with nothing parsed: the chain stays empty until tls_ready().
    return 0;
  }
  static const ParseFn file_fn = next("mbedtls_x509_crt_parse_file");
  static const ParseFn folder_fn = next("mbedtls_x509_crt_parse_path");
  const ParseFn real = folder ? folder_fn : file_fn;
  if (!real) return -1;
  reads.fetch_add(1, std::memory_order_relaxed);
  return real(chain, where);
}

}  // namespace

namespace detail {
TlsDeferral::TlsDeferral() { in_set_up = true; }
TlsDeferral::~TlsDeferral() { in_set_up = false; }
}  // namespace detail

void tls_ready() {
  git_init();
  static std::once_flag once;
  std::call_once(once, [] {
    Noted& n = noted();
    std::optional<std::string> file, folder;
    {
      std::lock_guard l(n.m);
      if (auto pem = util::test_ca_file().get()) {
        file = pem->string();
      } else {
        file = n.file;
        folder = n.folder;
      }
    }
    // As at the library's set-up: the file if there is one, else the folder; a
    // failure leaves the chain empty, so connections fail verification.
    if (file && git_libgit2_opts(GIT_OPT_SET_SSL_CERT_LOCATIONS, file->c_str(), nullptr) == 0) return;
    if (folder) git_libgit2_opts(GIT_OPT_SET_SSL_CERT_LOCATIONS, nullptr, folder->c_str());
  });
}

namespace test_seam {
int tls_bundle_reads() { return reads.load(); }
}  // namespace test_seam

}  // namespace git

// The library calls these by name; the executable's (or this module's shared
// library's) definitions come first in symbol lookup.
extern "C" {
int mbedtls_x509_crt_parse_file(void* chain, const char* path) { return git::parse_or_note(chain, path, false); }
int mbedtls_x509_crt_parse_path(void* chain, const char* path) { return git::parse_or_note(chain, path, true); }
}
