/*
 * Checks sealing, signing and hashing in fleet_proto::crypto against fixed error texts, known
 * results and libsodium called directly. A table gives each operation its input and expects the
 * text of the first error found, which fixes the order of the checks. The other tests take bytes
 * and messages through seal and open, and compare certificate text, signatures and digests with
 * values written out here. Small helpers sign certificates, damage base64 text and turn results
 * into strings, so that successes and errors of different types can be compared alike.
 */
#include <gtest/gtest.h>
#include <sodium.h>

#include <functional>
#include <string>
#include <vector>

#include "fleet_proto/crypto.hpp"
#include "fleet_proto/wire.hpp"

using namespace fleet_proto::crypto;
namespace wire = fleet_proto::wire;

namespace {

// Reads two digits at a time, so "d75a" gives the bytes 0xd7 and 0x5a. An odd last digit would be
// left out.
std::string from_hex(std::string_view hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  return out;
}

// A signing key pair made with libsodium directly, and a certificate it signs
// over the text written out here line by line.
struct Signer {
  unsigned char pk[crypto_sign_PUBLICKEYBYTES];
  unsigned char sk[crypto_sign_SECRETKEYBYTES];
  Signer() {
    // libsodium has to be initialised before it makes keys. It returns 1 when that was done
    // already, so anything from 0 up is fine.
    EXPECT_GE(sodium_init(), 0);
    crypto_sign_keypair(pk, sk);
  }
  // The length comes from the array's size, because a key may contain zero bytes that would end a
  // C string early.
  std::string public_b64() const { return b64(std::string_view(reinterpret_cast<const char*>(pk), sizeof pk)); }
  BossCert cert(const std::string& machine, const std::string& session, int64_t expires) const {
    // For m1, s1 and 1800000000 this is the label and those three values, each on its own line,
    // with no newline at the end. It is built without BossCert::text, so a change in that function
    // makes the valid certificates below fail.
    std::string text = std::string(kCertLabel) + "\n" + machine + "\n" + session + "\n" + std::to_string(expires);
    unsigned char sig[crypto_sign_BYTES];
    crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(text.data()), text.size(), sk);
    return BossCert{machine, session, expires, b64(std::string_view(reinterpret_cast<const char*>(sig), sizeof sig))};
  }
};

// Drops the value and keeps "ok" or the error, so operations with different result types fit into
// one table.
std::string outcome(const std::expected<void, std::string>& r) { return r ? "ok" : r.error(); }
template <class T>
std::string outcome(const std::expected<T, std::string>& r) {
  return r ? "ok" : r.error();
}

// One character of base64 text changed, staying inside the alphabet.
std::string flipped(std::string s, size_t at) {
  // An 'A' becomes 'B' and any other character becomes 'A', so the text does change and still
  // decodes. The failure then comes from the authenticator and not from the base64 check.
  s[at] = s[at] == 'A' ? 'B' : 'A';
  return s;
}

}  // namespace

// Each row is one operation and the error its checks reach first.
TEST(Crypto, ChecksInOrder) {
  auto a = BoxKeys::generate();
  auto b = BoxKeys::generate();
  // 12 bytes and the 16 of the authenticator make 28, which is 40 characters of base64, so
  // position 5 used below is well inside the data.
  auto sealed = a.seal(b.public_b64(), "twelve bytes");
  ASSERT_TRUE(sealed.has_value()) << sealed.error();
  Signer server;
  // A fixed time is enough, because check takes the present time as an argument and doesn't read a
  // clock.
  const int64_t expires = 1'800'000'000;
  auto good = server.cert("m1", "s1", expires);
  auto other = server.cert("m2", "s1", expires);
  auto sig = good.signature;
  // 32 bytes have the right length for a key, so this one isn't turned down for its size.
  std::string key44 = b64(std::string(32, 'k'));

  struct Row {
    std::string name;
    std::function<std::string()> run;
    std::string expected;
  };
  // Where a row has two faults, its text shows which check comes first: the certificate for m2 is
  // also 100 seconds too old, but the machine is reported. Time must be below the expiry:
  // 1,799,999,999 passes and 1,800,000,000 doesn't. The same holds below zero, where -6 is still
  // before -5. The lambdas refer to the locals above, which outlive the loop that runs them.
  const std::vector<Row> rows = {
      {"opens at the receiver", [&] { return outcome(b.open(a.public_b64(), *sealed)); }, "ok"},
      {"opens at the sender with the receiver's key", [&] { return outcome(a.open(b.public_b64(), *sealed)); }, "ok"},
      {"their key is no base64", [&] { return outcome(b.open("nope!", *sealed)); }, "not base64"},
      {"their key is short", [&] { return outcome(b.open(b64("short"), *sealed)); }, "public key is not 32 bytes"},
      {"sealing for a short key", [&] { return outcome(a.seal(b64("short"), "x")); }, "public key is not 32 bytes"},
      {"a nonce of 23 bytes fails before the data",
       [&] {
         // If the data were decoded first, this row would give "not base64" instead of "bad
         // nonce".
         return outcome(b.open(a.public_b64(), Sealed{b64(std::string(23, 'n')), "not base64!"}));
       },
       "bad nonce"},
      {"a nonce that is no base64",
       [&] {
         // Decoding comes before the length check, so this isn't reported as a bad nonce.
         return outcome(b.open(a.public_b64(), Sealed{"x", sealed->data}));
       },
       "not base64"},
      {"data that is no base64",
       [&] {
         return outcome(b.open(a.public_b64(), Sealed{sealed->nonce, "#"}));
       },
       "not base64"},
      {"one character of the data changed",
       [&] {
         return outcome(b.open(a.public_b64(), Sealed{sealed->nonce, flipped(sealed->data, 5)}));
       },
       "could not open: wrong key, or tampered with"},
      {"another nonce",
       [&] {
         // 24 bytes is the right length for a nonce, so the checks pass and only the opening
         // itself fails.
         return outcome(b.open(a.public_b64(), Sealed{b64(std::string(24, 'n')), sealed->data}));
       },
       "could not open: wrong key, or tampered with"},
      {"data shorter than the authenticator",
       [&] {
         // Five bytes can't hold the 16 of the authenticator. This has no error text of its own
         // and reads like any other failed opening.
         return outcome(b.open(a.public_b64(), Sealed{sealed->nonce, b64("short")}));
       },
       "could not open: wrong key, or tampered with"},
      {"the wrong sender's key", [&] { return outcome(b.open(b.public_b64(), *sealed)); },
       "could not open: wrong key, or tampered with"},

      {"verify: a signing key that is no base64", [&] { return outcome(verify("AA", "t", sig)); }, "not base64"},
      {"verify: a short signing key", [&] { return outcome(verify(b64("k"), "t", sig)); },
       "signing key is not 32 bytes"},
      {"verify: 32 bytes that are no point", [&] { return outcome(verify(b64(std::string(32, '\xff')), "t", sig)); },
       "bad signing key"},
      {"verify: a signature that is no base64", [&] { return outcome(verify(server.public_b64(), good.text(), "x")); },
       "not base64"},
      {"verify: a signature of 63 bytes",
       [&] { return outcome(verify(server.public_b64(), good.text(), b64(std::string(63, 's')))); }, "bad signature"},
      {"verify: another text", [&] { return outcome(verify(server.public_b64(), good.text() + " ", sig)); },
       "signature does not match"},
      {"verify: the signed text", [&] { return outcome(verify(server.public_b64(), good.text(), sig)); }, "ok"},

      {"check: expires - 1 passes", [&] { return outcome(good.check(server.public_b64(), "m1", expires - 1)); }, "ok"},
      {"check: at expires it has expired", [&] { return outcome(good.check(server.public_b64(), "m1", expires)); },
       "the Boss session has expired: take command again"},
      {"check: machine before time", [&] { return outcome(other.check(server.public_b64(), "m1", expires + 100)); },
       "the Boss session belongs to another machine"},
      {"check: a signature that is no base64 is no session",
       [&] {
         // Machine and time are right, so only the signature is at fault. verify would say "not
         // base64" here, but check gives the same answer for every signature problem in this
         // table.
         auto c = good;
         c.signature = "***";
         return outcome(c.check(server.public_b64(), "m1", 0));
       },
       "not a Boss session the server issued"},
      {"check: another server's key", [&] { return outcome(good.check(key44, "m1", 0)); },
       "not a Boss session the server issued"},
      {"check: a changed expiry",
       [&] {
         // The expiry is part of the signed text, so one second more already breaks the signature.
         auto c = good;
         c.expires += 1;
         return outcome(c.check(server.public_b64(), "m1", 0));
       },
       "not a Boss session the server issued"},
      {"check: a negative expiry signed as such",
       [&] { return outcome(server.cert("m1", "s", -5).check(server.public_b64(), "m1", -6)); }, "ok"},
  };
  // EXPECT lets the remaining rows run after a failure, and the name says which row it was.
  for (const auto& r : rows) EXPECT_EQ(r.run(), r.expected) << r.name;
}

TEST(Crypto, SealsAndOpens) {
  auto a = BoxKeys::generate();
  auto b = BoxKeys::generate();

  auto empty = a.seal(b.public_b64(), "");
  ASSERT_TRUE(empty.has_value());
  // An empty message still has its authenticator: 16 bytes give 24 characters of base64, and the
  // nonce's 24 bytes give 32.
  EXPECT_EQ(empty->data.size(), 24u);
  EXPECT_EQ(empty->nonce.size(), 32u);
  auto opened = b.open(a.public_b64(), *empty);
  ASSERT_TRUE(opened.has_value()) << opened.error();
  EXPECT_EQ(*opened, "");

  // The length is given because of the zero byte inside: six letters, the zero, 0xff and the
  // newline make 9. Without it the string would stop after "binary".
  std::string bytes("binary\0\xff\n", 9);
  auto one = a.seal(b.public_b64(), bytes);
  auto two = a.seal(b.public_b64(), bytes);
  ASSERT_TRUE(one && two);
  // Each sealing takes a new nonce, so equal messages between the same two keys don't look alike.
  EXPECT_NE(one->nonce, two->nonce);
  EXPECT_NE(one->data, two->data);
  EXPECT_EQ(b.open(a.public_b64(), *one).value_or("?"), bytes);
  EXPECT_EQ(b.open(a.public_b64(), *two).value_or("?"), bytes);

  // The combined layout: libsodium's own crypto_box_open_easy reads it.
  {
    auto data = one->data;
    // Decoded bytes are fewer than base64 characters, so a buffer as long as the text is large
    // enough; it is cut to the real length afterwards.
    std::string raw(data.size(), '\0');
    size_t len = 0;
    ASSERT_EQ(sodium_base642bin(reinterpret_cast<unsigned char*>(raw.data()), raw.size(), data.data(), data.size(),
                                nullptr, &len, nullptr, sodium_base64_VARIANT_ORIGINAL),
              0);
    // Must happen before the nonce is decoded, which writes its own length into the same variable.
    raw.resize(len);
    // 9 bytes of message and 16 of authenticator: 25.
    EXPECT_EQ(raw.size(), bytes.size() + 16);
    std::string nonce(24, '\0');
    ASSERT_EQ(sodium_base642bin(reinterpret_cast<unsigned char*>(nonce.data()), nonce.size(), one->nonce.data(),
                                one->nonce.size(), nullptr, &len, nullptr, sodium_base64_VARIANT_ORIGINAL),
              0);
    // Opening takes the sender's public key and the receiver's secret key, the opposite halves of
    // those used for sealing.
    auto pk = key32(a.public_b64(), "public key");
    auto sk = key32(b.secret_b64(), "secret key");
    std::string plain(bytes.size(), '\0');
    EXPECT_EQ(crypto_box_open_easy(reinterpret_cast<unsigned char*>(plain.data()),
                                   reinterpret_cast<const unsigned char*>(raw.data()), raw.size(),
                                   reinterpret_cast<const unsigned char*>(nonce.data()), pk->data(), sk->data()),
              0);
    EXPECT_EQ(plain, bytes);
  }
}

TEST(Crypto, SealedMessages) {
  auto machine = BoxKeys::generate();
  auto server = BoxKeys::generate();
  auto sealed = machine.seal_json(server.public_b64(), wire::ToServer{wire::ToServer::Renew{}});
  ASSERT_TRUE(sealed.has_value());
  // Opened as plain text, so the exact JSON is checked and not only that it can be read back.
  EXPECT_EQ(server.open(machine.public_b64(), *sealed).value_or("?"), R"({"type":"renew"})");

  auto answer = server.seal(machine.public_b64(), R"({"type":"refused","reason":"no"})");
  auto read = machine.open_json<wire::FromServer>(server.public_b64(), *answer);
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(std::get<wire::FromServer::Refused>(read->value).reason, "no");

  // A request is no answer; an open fault passes through unchanged.
  auto request = server.seal(machine.public_b64(), R"({"type":"renew"})");
  auto wrong = machine.open_json<wire::FromServer>(server.public_b64(), *request);
  ASSERT_FALSE(wrong.has_value());
  // The message opened correctly and failed only when read as an answer, so the error names the
  // variant instead of blaming the key.
  EXPECT_TRUE(wrong.error().starts_with("unexpected message: unknown variant `renew`")) << wrong.error();
  auto tampered =
      machine.open_json<wire::FromServer>(server.public_b64(), Sealed{answer->nonce, flipped(answer->data, 0)});
  EXPECT_EQ(outcome(tampered), "could not open: wrong key, or tampered with");

  // Arguments of null have to survive the way through JSON: they come back as null and cause no
  // reading error.
  wire::Peer call{wire::Peer::Call{BossCert{"m", "s", 1, "g"}, "status", nullptr}};
  auto peer = machine.seal_json(server.public_b64(), call);
  auto back = server.open_json<wire::Peer>(machine.public_b64(), *peer);
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_TRUE(std::get<wire::Peer::Call>(back->value).args.is_null());
}

TEST(Crypto, CertificateTextAndSignatureVector) {
  EXPECT_EQ((BossCert{"m1", "s1", 42, ""}.text()), std::string(kCertLabel) + "\nm1\ns1\n42");
  EXPECT_EQ((BossCert{"m1", "s1", -42, ""}.text()), std::string(kCertLabel) + "\nm1\ns1\n-42");
  // The text ends with the last digit of the expiry. A newline added at the end would change what
  // is signed and make existing signatures fail.
  EXPECT_EQ((BossCert{"m1", "s1", 0, ""}.text()).back(), '0');
  // A newline inside the label would shift the lines after it, so the fields would no longer stand
  // at fixed places.
  EXPECT_EQ(kCertLabel.find('\n'), std::string_view::npos);

  // RFC 8032, section 7.1, test 1: the empty message.
  auto pk = b64(from_hex("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a"));
  auto sig =
      b64(from_hex("e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e3970"
                   "1cf9b46bd25bf5f0595bbe24655141438e7a100b"));
  // A published vector ties verify to the Ed25519 standard, not only to signatures that this test
  // made itself.
  EXPECT_EQ(outcome(verify(pk, "", sig)), "ok");
  EXPECT_EQ(outcome(verify(pk, "x", sig)), "signature does not match");
}

TEST(Crypto, DigestsAreHexAndKeyed) {
  // SHA-256 of "box\nsign", as sha256sum gives it.
  EXPECT_EQ(fingerprint("box", "sign"), "sha256:7444882ea1b12487d59994a4a5fea69349d8e03db7c75ce99839c81237c15cf0");
  EXPECT_NE(fingerprint("box", "sign"), fingerprint("sign", "box"));

  Key32 k{};
  k.fill(7);
  Key32 l = k;
  // Only the last byte differs from k, so the final comparison shows that the key counts up to its
  // end.
  l[31] = 8;
  // The first half of SHA-256 over "BwcH…Bwc=\nhttps://example.com/a.git".
  auto o = opaque_key(k, "https://example.com/a.git");
  // Half of SHA-256's 32 bytes is 16, which makes 32 hex digits.
  EXPECT_EQ(o, "3a9d70522cc8f2a3d5eac578e1598734");
  // The same key and address must give the same result again, so that it can serve as a lasting
  // name for that address.
  EXPECT_EQ(opaque_key(k, "https://example.com/a.git"), o);
  EXPECT_NE(opaque_key(k, "https://example.com/b.git"), o);
  EXPECT_NE(opaque_key(l, "https://example.com/a.git"), o);
}
