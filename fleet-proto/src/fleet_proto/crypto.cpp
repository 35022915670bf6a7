#include "fleet_proto/crypto.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstdlib>
#include <string>

namespace fleet_proto::crypto {

namespace {

void ready() {
  // Idempotent and thread-safe; without it the random source is not set up.
  if (sodium_init() < 0) std::abort();
}

// The decoder refuses missing or surplus padding, characters outside the
// alphabet (white space included) and non-zero leftover bits.
std::expected<std::string, std::string> unb64(std::string_view text) {
  std::string out(text.size() / 4 * 3 + 3, '\0');
  size_t len = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &len, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
    return std::unexpected(std::string("not base64"));
  out.resize(len);
  return out;
}

}  // namespace

std::string b64(std::string_view bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

std::expected<Key32, std::string> key32(std::string_view text, std::string_view name) {
  auto bytes = unb64(text);
  if (!bytes) return std::unexpected(bytes.error());
  if (bytes->size() != 32) {
    sodium_memzero(bytes->data(), bytes->size());
    return std::unexpected(std::string(name) + " is not 32 bytes");
  }
  Key32 k;
  std::copy(bytes->begin(), bytes->end(), k.begin());
  sodium_memzero(bytes->data(), bytes->size());
  return k;
}

BoxKeys BoxKeys::generate() {
  ready();
  Key32 k;
  randombytes_buf(k.data(), k.size());
  BoxKeys keys(k);
  sodium_memzero(k.data(), k.size());
  return keys;
}

std::expected<BoxKeys, std::string> BoxKeys::from_secret(std::string_view secret_b64) {
  auto k = key32(secret_b64, "secret key");
  if (!k) return std::unexpected(k.error());
  BoxKeys keys(*k);
  sodium_memzero(k->data(), k->size());
  return keys;
}

BoxKeys::~BoxKeys() { sodium_memzero(secret_.data(), secret_.size()); }

std::string BoxKeys::public_b64() const {
  ready();
  Key32 pk;
  // Only a degenerate result fails, which no scalar gives against the base point.
  if (crypto_scalarmult_curve25519_base(pk.data(), secret_.data()) != 0) pk.fill(0);
  return b64(std::string_view(reinterpret_cast<const char*>(pk.data()), pk.size()));
}

std::string BoxKeys::secret_b64() const {
  return b64(std::string_view(reinterpret_cast<const char*>(secret_.data()), secret_.size()));
}

}  // namespace fleet_proto::crypto
