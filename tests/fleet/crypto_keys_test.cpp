#include <gtest/gtest.h>
#include <sodium.h>

#include <string>

#include "fleet_proto/crypto.hpp"

using fleet_proto::crypto::b64;
using fleet_proto::crypto::BoxKeys;
using fleet_proto::crypto::key32;

namespace {

std::string bytes(const unsigned char* p, size_t n) { return std::string(reinterpret_cast<const char*>(p), n); }

std::string from_hex(std::string_view hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  return out;
}

}  // namespace

// The X25519 test vector of RFC 7748 (section 6.1, Alice).
TEST(BoxKeys, PublicKeyOfTheRfcVector) {
  auto secret = b64(from_hex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a"));
  auto keys = BoxKeys::from_secret(secret);
  ASSERT_TRUE(keys.has_value()) << keys.error();
  EXPECT_EQ(keys->public_b64(), b64(from_hex("8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a")));
  EXPECT_EQ(keys->secret_b64(), secret);
}

// A generated pair round-trips through its secret text, and its public key is
// the one libsodium's own box key pair derivation gives for that secret.
TEST(BoxKeys, GeneratedPairsMatchTheBoxConstruction) {
  ASSERT_GE(sodium_init(), 0);
  unsigned char pk[crypto_box_PUBLICKEYBYTES], sk[crypto_box_SECRETKEYBYTES];
  crypto_box_keypair(pk, sk);
  auto keys = BoxKeys::from_secret(b64(bytes(sk, sizeof sk)));
  ASSERT_TRUE(keys.has_value());
  EXPECT_EQ(keys->public_b64(), b64(bytes(pk, sizeof pk)));

  auto a = BoxKeys::generate();
  auto b = BoxKeys::generate();
  EXPECT_NE(a.secret_b64(), b.secret_b64());
  EXPECT_EQ(a.secret_b64().size(), 44u);
  auto again = BoxKeys::from_secret(a.secret_b64());
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->secret_b64(), a.secret_b64());
  EXPECT_EQ(again->public_b64(), a.public_b64());
}

TEST(BoxKeys, SecretTexts) {
  std::string good = b64(std::string(32, '\x07'));
  struct Case {
    std::string text;
    std::string error;  // empty: accepted
  };
  const std::vector<Case> cases = {
      {good, ""},
      {good.substr(0, 43), "not base64"},           // padding missing
      {good + "=", "not base64"},                   // surplus padding
      {" " + good, "not base64"},                   // white space
      {good.substr(0, 42) + "d=", "not base64"},    // "Bwd=": leftover bits not zero
      {good.substr(0, 40) + "*AA=", "not base64"},  // outside the alphabet
      {b64(std::string(31, 'x')), "secret key is not 32 bytes"},
      {b64(std::string(33, 'x')), "secret key is not 32 bytes"},
      {"", "secret key is not 32 bytes"},
  };
  for (const auto& c : cases) {
    auto k = BoxKeys::from_secret(c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(k.has_value()) << c.text;
    } else {
      ASSERT_FALSE(k.has_value()) << c.text;
      EXPECT_EQ(k.error(), c.error) << c.text;
    }
  }
  auto k = key32(b64(std::string(12, 'k')), "public key");
  ASSERT_FALSE(k.has_value());
  EXPECT_EQ(k.error(), "public key is not 32 bytes");
}

TEST(Base64, LengthsAndPadding) {
  EXPECT_EQ(b64(std::string(32, '\0')).size(), 44u);
  EXPECT_EQ(b64(std::string(24, '\0')).size(), 32u);
  EXPECT_EQ(b64(std::string(64, '\0')).size(), 88u);
  EXPECT_EQ(b64(std::string(12, '\0')).size(), 16u);
  EXPECT_EQ(b64(""), "");
  EXPECT_EQ(b64("f"), "Zg==");
  EXPECT_EQ(b64("fo"), "Zm8=");
  EXPECT_EQ(b64("foo"), "Zm9v");
  EXPECT_EQ(b64("\xfb\xff"), "+/8=");
}
