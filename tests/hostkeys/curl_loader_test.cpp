// libcurl is opened on the first transfer; what cannot be loaded is named.
#include <gtest/gtest.h>

#include <string>

#include "curlopt/curlopt.hpp"

namespace {

TEST(CurlLoader, NamesTheLibraryOrTheFunctionItCannotLoad) {
  struct Case {
    const char* soname;
    std::string starts;
  };
  const Case cases[] = {
      {"libtavrin-no-such-library.so.1", "could not load the HTTP client library libtavrin-no-such-library.so.1 ("},
      // A real library without libcurl's functions.
      {"libz.so.1", "the HTTP client library libz.so.1 has no function curl_global_init"},
  };
  for (const auto& c : cases) {
    auto loaded = curlopt::load(c.soname);
    ASSERT_FALSE(loaded.has_value()) << c.soname;
    EXPECT_EQ(loaded.error().substr(0, c.starts.size()), c.starts) << loaded.error();
  }
}

}  // namespace
