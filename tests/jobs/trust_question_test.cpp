#include <gtest/gtest.h>

#include "hostkeys/trust.hpp"
#include "jobs/trust_host.hpp"

using hostkeys::Host;
using hostkeys::How;
using hostkeys::Key;
using hostkeys::KnownHosts;
using hostkeys::Replaced;
using hostkeys::SeenKey;
using hostkeys::TrustQuestion;

namespace {

// What the page receives for the question a real check puts.
std::string asked(KnownHosts store, const std::string& host, const SeenKey& key) {
  std::string written;
  hostkeys::CheckEnv env{
      [] { return std::chrono::system_clock::from_time_t(1'700'000'000); },
      [](const std::string&, const std::string&) -> std::expected<hostkeys::PublishedKeys, std::string> {
        return std::unexpected(std::string("The requested URL returned error: 404"));
      }};
  auto r = hostkeys::check(
      store, host, key,
      [&](const TrustQuestion& q) {
        written = json::compact(json::Json(jobs::trust_host_question(q)));
        return false;
      },
      env);
  EXPECT_FALSE(r.has_value());
  return written;
}

// SHA-256("abc"), the presented key's fingerprint.
const std::string kAbc = "SHA256:ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0";
const std::string kZeros(64, '0');
const std::string kZerosView = "SHA256:" + std::string(43, 'A');

TEST(TrustHostQuestion, WrittenByteForByte) {
  KnownHosts s;
  s.hosts["git.example.org"] =
      Host{{Key{std::nullopt, std::nullopt, "legacy-text", 0, How::earlier(), std::nullopt},
            Key{"ssh-rsa", "AAAA", kZeros, 1'600'000'000, How::https("https://keys.example/list"), 1'600'000'500}},
           {},
           "https://keys.example/list"};
  s.hosts["changed.example"] =
      Host{{Key{"ssh-ed25519", "AAAA", kZeros, 1'500'000'000, How::you(), std::nullopt}},
           {Replaced{"ssh-ed25519", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad", 1'550'000'000,
                     kZeros}},
           std::nullopt};
  const SeenKey ed = SeenKey::from_raw("ssh-ed25519", "abc");

  EXPECT_EQ(asked(s, "git.example.org", ed),
            R"({"kind":"trust_host","host":"git.example.org","key_type":"ssh-ed25519","fingerprint":")" + kAbc +
                R"(","situation":"new_type","trusted":[)"
                R"({"kind":null,"fingerprint":"legacy-text","trusted_at":0,"how":{"by":"earlier"},"last_seen":null},)"
                R"({"kind":"ssh-rsa","fingerprint":")" +
                kZerosView +
                R"(","trusted_at":1600000000,"how":{"by":"https","source":"https://keys.example/list"},)"
                R"("last_seen":1600000500}],)"
                R"("confirmation":{"state":"unavailable","source":"https://keys.example/list",)"
                R"("why":"The requested URL returned error: 404"}})");

  EXPECT_EQ(asked(s, "changed.example", ed),
            R"({"kind":"trust_host","host":"changed.example","key_type":"ssh-ed25519","fingerprint":")" + kAbc +
                R"(","situation":"changed","old":{"kind":"ssh-ed25519","fingerprint":")" + kZerosView +
                R"(","trusted_at":1500000000,"how":{"by":"you"},"last_seen":null},"was_replaced":true,)"
                R"("confirmation":{"state":"no_list"}})");

  s.confirm_over_https = false;
  EXPECT_EQ(asked(s, "new.example", ed),
            R"({"kind":"trust_host","host":"new.example","key_type":"ssh-ed25519","fingerprint":")" + kAbc +
                R"(","situation":"new_host","confirmation":{"state":"off"}})");
}

TEST(TrustHostQuestion, TheQuestionsOwnMembersAreTheJobQuestionsBesideItsTag) {
  const TrustQuestion q{
      "h", "ssh-rsa", "SHA256:x", {hostkeys::Situation::NewHost{}}, {hostkeys::Confirmation::Confirmed{"https://k"}}};
  json::Json flat = json::Json::object({{"kind", "trust_host"}});
  flat.update(json::Json(q));
  EXPECT_EQ(json::compact(json::Json(jobs::trust_host_question(q))), json::compact(flat));
}

}  // namespace
