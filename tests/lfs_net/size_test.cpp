// Wordings of sizes and refused answers, and the order of distinct objects.
#include <gtest/gtest.h>

#include "lfs/transfer/transfer.hpp"

namespace {

using lfs::transfer::Item;

// Bytes and KB are whole numbers, with the KB part cut off rather than rounded: 2047 / 1024 is
// 1.99 and reads "1 KB". From 1048576 on there is one rounded decimal, and the unit is chosen
// before rounding, so 1073741823, one byte short of a GB, reads "1024.0 MB" and not "1.0 GB".
TEST(Size, WordsBytesInPowersOf1024) {
  const std::pair<uint64_t, const char*> cases[] = {
      {0, "0 bytes"},         {1, "1 bytes"},         {1023, "1023 bytes"}, {1024, "1 KB"},
      {2047, "1 KB"},         {1048575, "1023 KB"},   {1048576, "1.0 MB"},  {1073741823, "1024.0 MB"},
      {1073741824, "1.0 GB"}, {1610612736, "1.5 GB"},
  };
  for (const auto& [n, want] : cases) EXPECT_EQ(lfs::transfer::size(n), want) << n;
}

TEST(Refusal, UsesTheServersMessageTheStandardReasonAndTheAnonymousNote) {
  struct Case {
    long status;
    std::string body;
    bool too_long;
    bool anonymous;
    const char* want;
  };
  // This is valid JSON with a string message and too_long false, yet the message is left out of
  // the wanted text: length alone is enough to drop it.
  const std::string big = "{\"message\":\"" + std::string(70000, 'x') + "\"}";
  // A message counts only when the body is a JSON object holding a non-empty string there;
  // anything else falls back to status and reason. 599 has no standard reason, so the space after
  // the number stays. The anonymous flag adds its note for 401 and 403, but not for 599.
  const Case cases[] = {
      {404, "", false, false, "the LFS server answered 404 Not Found"},
      {404, R"({"message":"no such repository"})", false, false,
       "the LFS server answered 404 Not Found: no such repository"},
      {401, R"({"message":"sign in"})", false, true,
       "the LFS server answered 401 Unauthorized: sign in (Tavrin signs in to an LFS server over SSH only)"},
      {403, "", false, true, "the LFS server answered 403 Forbidden (Tavrin signs in to an LFS server over SSH only)"},
      {403, "", false, false, "the LFS server answered 403 Forbidden"},
      {500, R"({"message":""})", false, false, "the LFS server answered 500 Internal Server Error"},
      {500, R"({"message":42})", false, false, "the LFS server answered 500 Internal Server Error"},
      {500, R"(["message"])", false, false, "the LFS server answered 500 Internal Server Error"},
      {502, "not json", false, false, "the LFS server answered 502 Bad Gateway"},
      {500, big, false, false, "the LFS server answered 500 Internal Server Error"},
      {500, R"({"message":"cut"})", true, false, "the LFS server answered 500 Internal Server Error"},
      {599, R"({"message":"odd"})", false, false, "the LFS server answered 599 : odd"},
      {599, "", false, true, "the LFS server answered 599 "},
      {401, "", false, false, "the LFS server answered 401 Unauthorized"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(lfs::transfer::refusal({c.status, c.body, c.too_long}, "the LFS server", c.anonymous), c.want)
        << c.status << " " << c.body.substr(0, 40);
}

TEST(Unique, KeepsOneItemPerOidNamedByTheSmallestPathInOidOrder) {
  const std::string a(64, 'a'), b(64, 'b');
  // Paths compare by byte, so "B.bin" (0x42) beats "a.bin" (0x61) for the b object. The result
  // follows the oids, although a b item comes first here.
  std::vector<Item> items = {{"z.bin", b, 2}, {"m.bin", a, 1}, {"B.bin", b, 2}, {"a.bin", b, 2}, {"c.bin", a, 1}};
  auto got = lfs::transfer::unique(items);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0]->path, "c.bin");
  EXPECT_EQ(got[1]->path, "B.bin");
}

}  // namespace
