// What a start loads: the HTTP client library and its chain (TLS, Kerberos,
// LDAP, ...) only when a transfer needs them. The window's own toolkit brings
// some of that chain with it; libcurl itself is in neither program at start.
// Where the command driver carries its own copies of the Git library, OpenSSL,
// libssh2, libsodium, the C++ run time and libfmt, it opens none of them
// either, nor Kerberos at start.
#include <gtest/gtest.h>

#include <string>

#include "support/support.hpp"

namespace {

TEST(StartCost, NeitherProgramLoadsTheHttpClientAtStart) {
  support::TempDir t;
  support::RunOptions o;
  // The dynamic loader lists every library it opens on standard error.
  o.extra_env = {{"LD_DEBUG", "libs"}};
  struct Start {
    std::vector<std::string> argv;
    std::vector<std::string> unloaded;
  };
  Start cmd{{support::tavrin_cmd_bin(), "--data-dir", (t / "data").string(), "app_info"},
            {"libcurl.so", "libgnutls.so", "libldap", "libnghttp2.so", "librtmp.so"}};
  // The build says which archives it linked: a comma-separated list of names.
  const std::string own = std::string(",") + TAVRIN_CMD_OWN_COPIES + ",";
  // The C++ run time and the formatting library, built in; Kerberos, opened
  // only when a server asks for "Negotiate".
  for (const char* name : {"git2", "ssl", "crypto", "ssh2", "sodium", "stdc++", "fmt", "gssapi_krb5"})
    if (own.find(std::string(",") + name + ",") != std::string::npos)
      cmd.unloaded.push_back(std::string("lib") + name + ".so");
  if (own.find(",gssapi_krb5,") != std::string::npos) cmd.unloaded.push_back("libkrb5.so");
  const Start starts[] = {
      cmd,
      {{support::tavrin_bin(), "--version"}, {"libcurl.so"}},
  };
  for (const auto& [argv, unloaded] : starts) {
    auto r = support::run(argv, o);
    ASSERT_EQ(r.status, 0) << argv[0] << ": " << r.err;
    // The listing is there: the check below would pass on an empty one.
    EXPECT_NE(r.err.find("libc.so.6"), std::string::npos) << argv[0] << ": " << r.err;
    for (const auto& library : unloaded)
      EXPECT_EQ(r.err.find(library), std::string::npos) << argv[0] << " loads " << library;
  }
}

}  // namespace
