/*
 * Seals and opens messages between two key holders, checks server signatures and derives hashed
 * identifiers, all over libsodium. Keys, nonces, boxes and signatures come and go as base64 text,
 * and each is decoded and checked for length before libsodium reads it through a bare pointer.
 * Sealing and opening derive the same shared key from one side's secret and the other's public
 * key; the JSON forms wrap these two with the wire format. A Boss certificate is checked by
 * rebuilding its signed text and verifying that first. Failures come back as error text, except a
 * failed libsodium start, which aborts.
 */
#include "fleet_proto/crypto.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "fleet_proto/wire.hpp"
#include "util/json/text.hpp"

namespace fleet_proto::crypto {

namespace {

// sodium_init gives 0 the first time and 1 when already done, so only a negative result is a
// failure.
void ready() {
  // Idempotent and thread-safe; without it the random source is not set up.
  if (sodium_init() < 0) std::abort();
}

// The decoder refuses missing or surplus padding, characters outside the
// alphabet (white space included) and non-zero leftover bits.
std::expected<std::string, std::string> unb64(std::string_view text) {
  // An upper bound: 3 bytes for each whole group of 4 characters, plus 3 for a remainder. A
  // 32-byte key is 44 characters, so 36 bytes are reserved and the resize cuts them to 32.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  size_t len = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &len, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
    return std::unexpected(std::string("not base64"));
  out.resize(len);
  return out;
}

// A view only, with nothing copied: the buffer must outlive it.
std::string_view chars(const unsigned char* p, size_t n) {
  return std::string_view(reinterpret_cast<const char*>(p), n);
}
const unsigned char* bytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// Returns the 32 raw digest bytes, not hex. They may include NULs, so the string is built with an
// explicit length.
std::string sha256(std::string_view text) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, bytes(text), text.size());
  return std::string(chars(digest, sizeof digest));
}

// The key both sides derive for one seal or open (X25519, then HSalsa20);
// wiped when it goes.
struct SharedKey {
  unsigned char k[crypto_box_BEFORENMBYTES];
  // Must be tested before k is used: libsodium refuses a public key that leads to an all-zero
  // shared secret, and k then holds no usable key.
  bool ok = false;
  SharedKey(const Key32& secret, const Key32& their) { ok = crypto_box_beforenm(k, their.data(), secret.data()) == 0; }
  ~SharedKey() { sodium_memzero(k, sizeof k); }
  // No copies, so the destructor wipes the one place the key is held.
  SharedKey(const SharedKey&) = delete;
  SharedKey& operator=(const SharedKey&) = delete;
};

}  // namespace

// The encoded length counts a terminating NUL: 32 bytes need 45, of which 44 are kept. Empty input
// gives an empty string.
std::string b64(std::string_view bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

// The decoded bytes may be a secret, so they are wiped on both the wrong-length and the success
// path. The name appears only in the length error.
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

// Any 32 random bytes serve as a secret, since X25519 clamps the scalar itself when it is used.
// The local copy is wiped once the keys are built.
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

// Computed from the secret on each call, so the two cannot disagree.
std::string BoxKeys::public_b64() const {
  ready();
  Key32 pk;
  // Only a degenerate result fails, which no scalar gives against the base point.
  if (crypto_scalarmult_curve25519_base(pk.data(), secret_.data()) != 0) pk.fill(0);
  return b64(std::string_view(reinterpret_cast<const char*>(pk.data()), pk.size()));
}

// Gives the text that from_secret reads back. The destructor wipes only secret_, so this copy is
// the caller's to look after.
std::string BoxKeys::secret_b64() const {
  return b64(std::string_view(reinterpret_cast<const char*>(secret_.data()), secret_.size()));
}

std::expected<Sealed, std::string> BoxKeys::seal(std::string_view their_public, std::string_view plain) const {
  ready();
  auto their = key32(their_public, "public key");
  if (!their) return std::unexpected(their.error());
  SharedKey shared(secret_, *their);
  if (!shared.ok) return std::unexpected(std::string("could not seal"));
  unsigned char nonce[crypto_box_NONCEBYTES];
  // The shared key is the same for every message between two parties, so each needs its own nonce;
  // reusing one would expose the plain texts. At 24 bytes, random choice makes a repeat
  // negligible.
  randombytes_buf(nonce, sizeof nonce);
  // The box is the plain text plus a 16-byte tag: 5 bytes become 21, or 28 characters in base64.
  // An empty text is still sealed, as the tag alone.
  std::string box(plain.size() + crypto_box_MACBYTES, '\0');
  if (crypto_box_easy_afternm(reinterpret_cast<unsigned char*>(box.data()), bytes(plain), plain.size(), nonce,
                              shared.k) != 0)
    return std::unexpected(std::string("could not seal"));
  return Sealed{b64(chars(nonce, sizeof nonce)), b64(box)};
}

std::expected<std::string, std::string> BoxKeys::open(std::string_view their_public, const Sealed& sealed) const {
  ready();
  auto their = key32(their_public, "public key");
  if (!their) return std::unexpected(their.error());
  SharedKey shared(secret_, *their);
  auto nonce = unb64(sealed.nonce);
  if (!nonce) return std::unexpected(nonce.error());
  // libsodium takes no nonce length and reads exactly this many bytes.
  if (nonce->size() != crypto_box_NONCEBYTES) return std::unexpected(std::string("bad nonce"));
  auto box = unb64(sealed.data);
  if (!box) return std::unexpected(box.error());
  const std::string wrong = "could not open: wrong key, or tampered with";
  // The size test must precede the subtraction below, which would wrap around for a box shorter
  // than its tag, such as 10 bytes.
  if (!shared.ok || box->size() < crypto_box_MACBYTES) return std::unexpected(wrong);
  std::string plain(box->size() - crypto_box_MACBYTES, '\0');
  // The tag is verified here, and plain is returned only if it matches.
  if (crypto_box_open_easy_afternm(reinterpret_cast<unsigned char*>(plain.data()), bytes(*box), box->size(),
                                   bytes(*nonce), shared.k) != 0)
    return std::unexpected(wrong);
  return plain;
}

std::expected<Sealed, std::string> BoxKeys::seal_json(std::string_view their_public, const wire::ToServer& m) const {
  return seal(their_public, json::compact(wire::to_json(m)));
}

std::expected<Sealed, std::string> BoxKeys::seal_json(std::string_view their_public, const wire::Peer& m) const {
  return seal(their_public, json::compact(wire::to_json(m)));
}

template <class M>
std::expected<M, std::string> BoxKeys::open_json(std::string_view their_public, const Sealed& sealed) const {
  // Opened before it is parsed, so the JSON reader sees only text whose tag matched.
  auto plain = open(their_public, sealed);
  if (!plain) return std::unexpected(plain.error());
  auto m = wire::read_text<M>(*plain);
  if (!m) return std::unexpected("unexpected message: " + m.error());
  return m;
}

// The template's body is in this source file, so other files can link only to the types
// instantiated here. A further message type needs its own line.
template std::expected<wire::FromServer, std::string> BoxKeys::open_json<wire::FromServer>(std::string_view,
                                                                                           const Sealed&) const;
template std::expected<wire::Peer, std::string> BoxKeys::open_json<wire::Peer>(std::string_view, const Sealed&) const;

std::expected<void, std::string> verify(std::string_view public_b64, std::string_view text,
                                        std::string_view signature_b64) {
  ready();
  auto key = key32(public_b64, "signing key");
  if (!key) return std::unexpected(key.error());
  // Refuses encodings that are not a point on the curve in the main subgroup, small-order points
  // among them, before the signature is considered.
  if (crypto_core_ed25519_is_valid_point(key->data()) != 1) return std::unexpected(std::string("bad signing key"));
  auto sig = unb64(signature_b64);
  if (!sig) return std::unexpected(sig.error());
  // The verifier is given no signature length and reads 64 bytes.
  if (sig->size() != crypto_sign_BYTES) return std::unexpected(std::string("bad signature"));
  if (crypto_sign_verify_detached(bytes(*sig), bytes(text), text.size(), key->data()) != 0)
    return std::unexpected(std::string("signature does not match"));
  return {};
}

// These are the exact bytes the signature covers: label, machine, session and expiry on four
// lines, with no newline at the end. Changing the order, a separator or the number format makes
// existing signatures fail.
std::string BossCert::text() const {
  std::string out(kCertLabel);
  out += '\n';
  out += machine;
  out += '\n';
  out += session;
  out += '\n';
  out += std::to_string(expires);
  return out;
}

std::expected<void, std::string> BossCert::check(std::string_view server_sign, std::string_view holder,
                                                 int64_t now) const {
  // Comes first so that the machine and expiry tested below are known to be the signed values.
  if (!verify(server_sign, text(), signature))
    return std::unexpected(std::string("not a Boss session the server issued"));
  if (machine != holder) return std::unexpected(std::string("the Boss session belongs to another machine"));
  // The expiry moment itself is already too late: with expires at 100, 99 passes and 100 is
  // refused.
  if (now >= expires) return std::unexpected(std::string("the Boss session has expired: take command again"));
  return {};
}

// Hashes the two keys as the text given, not decoded. The newline keeps the boundary: "ab" with
// "c" and "a" with "bc" hash differently.
std::string fingerprint(std::string_view server_box, std::string_view server_sign) {
  std::string input(server_box);
  input += '\n';
  input += server_sign;
  return "sha256:" + util::hex(sha256(input));
}

// The same key and text give the same result, so it can stand for the text without showing it.
// Half the digest is kept: 16 bytes, 32 hex digits.
std::string opaque_key(const Key32& key, std::string_view text) {
  std::string input = b64(chars(key.data(), key.size()));
  input += '\n';
  input += text;
  std::string digest = sha256(input);
  // The input begins with the key in base64, so it is wiped once hashed.
  sodium_memzero(input.data(), input.size());
  return util::hex(std::string_view(digest).substr(0, 16));
}

}  // namespace fleet_proto::crypto
