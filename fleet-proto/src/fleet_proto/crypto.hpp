#pragma once
// The fleet's cryptography: a machine's X25519 box key pair, sealed boxes
// (crypto_box: authenticator first, a fresh nonce each time), the Boss
// certificate the relay signs and its check, Ed25519 verification, the
// fingerprint of the relay's keys, a keyed digest, and the padded, canonical
// standard base64 that all of them travel in.
#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace fleet_proto::wire {
struct ToServer;
struct FromServer;
struct Peer;
}  // namespace fleet_proto::wire

namespace fleet_proto::crypto {

using Key32 = std::array<unsigned char, 32>;

// Standard base64 with "=" padding.
std::string b64(std::string_view bytes);
// Decodes a 32-byte key; `name` words the length error ("secret key is not 32 bytes").
// Anything but canonical padded base64 is "not base64".
[[nodiscard]] std::expected<Key32, std::string> key32(std::string_view text, std::string_view name);

// One box: base64 of the 24-byte nonce, and of the 16-byte authenticator
// followed by the ciphertext.
struct Sealed {
  std::string nonce;
  std::string data;
  bool operator==(const Sealed&) const = default;
};

// The label line that the relay puts first in every certificate text it signs.
inline constexpr std::string_view kCertLabel = "tavrin fleet boss certificate 1";

// The certificate of a Boss session, signed by the relay.
struct BossCert {
  std::string machine;
  std::string session;
  int64_t expires = 0;  // Unix seconds: good up to, not at, this second
  std::string signature;
  bool operator==(const BossCert&) const = default;

  // The signed bytes: label, machine, session and expiry on four lines, no
  // final line feed.
  std::string text() const;
  // Signature, then the holder (`machine` is who sent it), then the time.
  [[nodiscard]] std::expected<void, std::string> check(std::string_view server_sign, std::string_view machine,
                                                       int64_t now) const;
};

// An Ed25519 signature over `text`.
[[nodiscard]] std::expected<void, std::string> verify(std::string_view public_b64, std::string_view text,
                                                      std::string_view signature_b64);

// "sha256:" and the 64 lower-case hex digits of SHA-256 over the two key texts
// as the server sent them, joined by a line feed.
std::string fingerprint(std::string_view server_box, std::string_view server_sign);

// 32 hex digits that name `text` under `key` without showing either.
std::string opaque_key(const Key32& key, std::string_view text);

// A machine's key pair, held as its secret key; the public key is derived when
// needed. The secret is wiped when the value goes.
class BoxKeys {
 public:
  static BoxKeys generate();
  [[nodiscard]] static std::expected<BoxKeys, std::string> from_secret(std::string_view secret_b64);

  BoxKeys(const BoxKeys&) = default;
  BoxKeys& operator=(const BoxKeys&) = default;
  ~BoxKeys();

  std::string public_b64() const;
  std::string secret_b64() const;

  // A box for the holder of `their_public`, readable by both sides.
  [[nodiscard]] std::expected<Sealed, std::string> seal(std::string_view their_public, std::string_view bytes) const;
  [[nodiscard]] std::expected<std::string, std::string> open(std::string_view their_public, const Sealed& sealed) const;

  // The message's compact JSON, sealed.
  [[nodiscard]] std::expected<Sealed, std::string> seal_json(std::string_view their_public,
                                                             const wire::ToServer& m) const;
  [[nodiscard]] std::expected<Sealed, std::string> seal_json(std::string_view their_public, const wire::Peer& m) const;
  // Opens and reads one message of kind M (wire::FromServer or wire::Peer); a
  // reading fault is "unexpected message: {}".
  template <class M>
  [[nodiscard]] std::expected<M, std::string> open_json(std::string_view their_public, const Sealed& sealed) const;

 private:
  explicit BoxKeys(const Key32& secret) : secret_(secret) {}
  Key32 secret_{};
};

}  // namespace fleet_proto::crypto
