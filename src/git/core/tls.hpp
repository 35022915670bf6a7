#pragma once
// The Git library's TLS certificates, read when a remote may first be reached.
//
// libgit2 (built with mbedTLS) parses the whole system certificate bundle at
// its set-up, about 9 ms, which most commands (every read of a repository)
// never use. This module's own mbedtls_x509_crt_parse_file and
// mbedtls_x509_crt_parse_path stand in for the library's while git_init runs:
// they only note the location asked for. tls_ready() then has the library load
// that location (GIT_OPT_SET_SSL_CERT_LOCATIONS) before the first operation
// that may open a connection. Until then the library's chain of trusted
// certificates is empty, so a TLS connection fails verification: nothing is
// ever trusted without the bundle.
#include <filesystem>
#include <optional>

namespace git {

// Loads the certificate bundle the library's set-up noted, once per process
// (sets the library up first). Every clone, fetch, push and remote listing
// calls it before connecting.
void tls_ready();

namespace test_seam {
// How many times the bundle (or a folder of certificates) was read so far.
// tls_ready() loads util::test_ca_file() instead of the noted location when
// one is in force at its first call.
int tls_bundle_reads();
}  // namespace test_seam

namespace detail {
// git_init's side: the set-up's certificate reads are noted, not done, while
// the calling thread is inside it.
struct TlsDeferral {
  TlsDeferral();
  ~TlsDeferral();
  TlsDeferral(const TlsDeferral&) = delete;
  TlsDeferral& operator=(const TlsDeferral&) = delete;
};
}  // namespace detail

}  // namespace git
