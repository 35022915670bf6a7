#pragma once
// The fleet's key material: a machine's X25519 box key pair and the padded,
// canonical standard base64 that every key travels in.
#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace fleet_proto::crypto {

using Key32 = std::array<unsigned char, 32>;

// Standard base64 with "=" padding.
std::string b64(std::string_view bytes);
// Decodes a 32-byte key; `name` words the length error ("secret key is not 32 bytes").
// Anything but canonical padded base64 is "not base64".
std::expected<Key32, std::string> key32(std::string_view text, std::string_view name);

// A machine's key pair, held as its secret key; the public key is derived when
// needed. The secret is wiped when the value goes.
class BoxKeys {
 public:
  static BoxKeys generate();
  static std::expected<BoxKeys, std::string> from_secret(std::string_view secret_b64);

  BoxKeys(const BoxKeys&) = default;
  BoxKeys& operator=(const BoxKeys&) = default;
  ~BoxKeys();

  std::string public_b64() const;
  std::string secret_b64() const;

 private:
  explicit BoxKeys(const Key32& secret) : secret_(secret) {}
  Key32 secret_{};
};

}  // namespace fleet_proto::crypto
