/*
 * Decides whether a presented SSH host key may be used and records the decision in the store.
 * check runs the path: the store's verdict first, then the published list for a key that isn't
 * trusted yet, then the caller's ask, with an accepted outcome applied as one Change.
 * SeenKey::from_raw makes the key that verdict and the list comparison work on; both compare text,
 * so its hex and Base64 forms must match the stored and listed ones. The to_json functions write
 * the question and its parts as JSON.
 */
#include "hostkeys/trust.hpp"

#include <fmt/format.h>
#include <sodium.h>

#include <array>
#include <cstdlib>

namespace hostkeys {

namespace {

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

void sodium_ready() {
  // sodium_init returns 1 when the library is already initialised, so any value from 0 up is
  // success. The static runs it once, and later calls reuse the result.
  static const bool ok = sodium_init() >= 0;
  if (!ok) std::abort();
}

std::string base64(const unsigned char* data, size_t len, int variant) {
  // The length counts a trailing NUL: 32 bytes need 45 characters padded or 44 unpadded, and 44 or
  // 43 remain once it is cut.
  std::string out(sodium_base64_encoded_len(len, variant), '\0');
  sodium_bin2base64(out.data(), out.size(), data, len, variant);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Changed becomes Replace, which takes the place of the host's keys of that kind; a new host or a
// new type becomes Trust.
Change with_how(const Verdict& v, int64_t at, How how, const std::string& host, const SeenKey& k) {
  if (std::holds_alternative<Verdict::Changed>(v.what))
    return Change{Change::Replace{at, std::move(how), host, k.kind, k.key, k.fingerprint}};
  return Change{Change::Trust{at, std::move(how), host, k.kind, k.key, k.fingerprint}};
}

Confirmation confirmation_for(const KnownHosts& store, const std::string& host, const SeenKey& key,
                              const CheckEnv& env) {
  // Off and NoList are settled before any request, so neither touches the network.
  if (!store.confirm_over_https) return {Confirmation::Off{}};
  auto url = published_list(store, host);
  if (!url) return {Confirmation::NoList{}};
  auto listed = env.fetch ? env.fetch(*url, host) : fetch_published(*url, host);
  if (!listed) return {Confirmation::Unavailable{*url, listed.error()}};
  // Type and Base64 text must both match to the character, padding included. A list that was read
  // but holds no entries ends as NotListed, not as Unavailable.
  for (const auto& l : *listed)
    if (l.kind == key.kind && l.key == key.key) return {Confirmation::Confirmed{*url}};
  return {Confirmation::NotListed{*url}};
}

}  // namespace

SeenKey SeenKey::from_raw(std::string kind, std::string_view blob) {
  sodium_ready();
  const auto* bytes = reinterpret_cast<const unsigned char*>(blob.data());
  std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
  crypto_hash_sha256(digest.data(), bytes, blob.size());
  std::string hex(digest.size() * 2 + 1, '\0');
  sodium_bin2hex(hex.data(), hex.size(), digest.data(), digest.size());
  hex.pop_back();
  return SeenKey{std::move(kind), base64(bytes, blob.size(), sodium_base64_VARIANT_ORIGINAL), std::move(hex)};
}

std::string openssh_fingerprint(std::string_view fingerprint) {
  if (fingerprint.size() != 64) return std::string(fingerprint);
  std::array<unsigned char, 32> bytes{};
  for (size_t i = 0; i < bytes.size(); ++i) {
    int hi = hex_value(fingerprint[2 * i]);
    int lo = hex_value(fingerprint[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::string(fingerprint);
    bytes[i] = static_cast<unsigned char>(hi * 16 + lo);
  }
  sodium_ready();
  return "SHA256:" + base64(bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL_NO_PADDING);
}

int64_t epoch_seconds(std::chrono::system_clock::time_point t) {
  auto s = std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
  return s < 0 ? 0 : static_cast<int64_t>(s);
}

// The fingerprint is tested first and alone, so a stored key without a kind can still be Trusted,
// though it never counts as one of the same type.
Verdict KnownHosts::verdict(std::string_view host, const SeenKey& key) const {
  auto it = hosts.find(std::string(host));
  if (it == hosts.end()) return {Verdict::NewHost{}};
  const Host& h = it->second;
  for (const auto& k : h.keys)
    if (k.fingerprint == key.fingerprint) return {Verdict::Trusted{}};
  const Key* same = nullptr;
  for (const auto& k : h.keys) {
    if (k.kind && *k.kind == key.kind) {
      same = &k;
      break;
    }
  }
  // Replaced keys are tested before types. If a host trusts ed25519 key A and once replaced rsa
  // key B, presenting B gives Changed with A as old and was_replaced set, not NewType, so check
  // cannot accept B on the list's word alone.
  for (const auto& r : h.replaced) {
    if (r.fingerprint != key.fingerprint) continue;
    // With no trusted key left there is no old key to show, so the host counts as new.
    if (h.keys.empty()) return {Verdict::NewHost{}};
    return {Verdict::Changed{same ? *same : h.keys.front(), true}};
  }
  if (same) return {Verdict::Changed{*same, false}};
  if (!h.keys.empty()) return {Verdict::NewType{h.keys}};
  return {Verdict::NewHost{}};
}

KeyView KeyView::from(const Key& key) {
  return KeyView{key.kind, openssh_fingerprint(key.fingerprint), key.trusted_at, key.how, key.last_seen};
}

void to_json(json::Json& j, const Confirmation& c) {
  j = json::Json::object();
  std::visit(Overloaded{
                 [&](const Confirmation::Confirmed& x) {
                   j["state"] = "confirmed";
                   j["source"] = x.source;
                 },
                 [&](const Confirmation::NotListed& x) {
                   j["state"] = "not_listed";
                   j["source"] = x.source;
                 },
                 [&](const Confirmation::Unavailable& x) {
                   j["state"] = "unavailable";
                   j["source"] = x.source;
                   j["why"] = x.why;
                 },
                 [&](const Confirmation::NoList&) { j["state"] = "no_list"; },
                 [&](const Confirmation::Off&) { j["state"] = "off"; },
             },
             c.state);
}

void to_json(json::Json& j, const KeyView& k) {
  j = json::Json::object();
  j["kind"] = json::opt(k.kind);
  j["fingerprint"] = k.fingerprint;
  j["trusted_at"] = k.trusted_at;
  j["how"] = k.how;
  j["last_seen"] = json::opt(k.last_seen);
}

void to_json(json::Json& j, const TrustQuestion& q) {
  j = json::Json::object();
  j["host"] = q.host;
  j["key_type"] = q.key_type;
  j["fingerprint"] = q.fingerprint;
  std::visit(Overloaded{
                 [&](const Situation::Changed& s) {
                   j["situation"] = "changed";
                   j["old"] = s.old;
                   j["was_replaced"] = s.was_replaced;
                 },
                 [&](const Situation::NewHost&) { j["situation"] = "new_host"; },
                 [&](const Situation::NewType& s) {
                   j["situation"] = "new_type";
                   j["trusted"] = s.trusted;
                 },
             },
             q.situation.what);
  j["confirmation"] = q.confirmation;
}

// Blocks while the list is fetched and while ask runs. A refusal leaves the store and its changes
// as they were.
std::expected<void, std::string> check(KnownHosts& store, const std::string& host, const SeenKey& key,
                                       const AskTrust& ask, const CheckEnv& env) {
  // Read once at the start, so the stored time is that of the check, not of the user's answer.
  const int64_t now = epoch_seconds(env.clock ? env.clock() : std::chrono::system_clock::now());
  const Verdict verdict = store.verdict(host, key);
  // change() does not list what it applies, so this pair of steps keeps the store and its changes
  // in step.
  const auto apply = [&](Change c) {
    store.change(c);
    store.changes.push_back(std::move(c));
  };

  if (std::holds_alternative<Verdict::Trusted>(verdict.what)) {
    apply(Change{Change::Seen{now, host, key.kind, key.key, key.fingerprint}});
    return {};
  }

  // Fetched for a changed key or a new host too, where the result cannot decide but is shown in
  // the question.
  const Confirmation confirmation = confirmation_for(store, host, key, env);
  const auto* confirmed = std::get_if<Confirmation::Confirmed>(&confirmation.state);
  // A confirmed key that the user accepts after being asked is recorded as https as well, not as
  // you.
  const How how = confirmed ? How::https(confirmed->source) : How::you();

  if (std::holds_alternative<Verdict::NewType>(verdict.what) && confirmed) {
    apply(with_how(verdict, now, how, host, key));
    return {};
  }

  // Trusted has returned above, so the catch-all branch is reached for NewHost only.
  Situation situation = std::visit(Overloaded{
                                       [](const Verdict::Changed& v) -> Situation {
                                         return {Situation::Changed{KeyView::from(v.old), v.was_replaced}};
                                       },
                                       [](const Verdict::NewType& v) -> Situation {
                                         Situation::NewType s;
                                         for (const auto& k : v.trusted) s.trusted.push_back(KeyView::from(k));
                                         return {std::move(s)};
                                       },
                                       [](const auto&) -> Situation { return {Situation::NewHost{}}; },
                                   },
                                   verdict.what);
  // situation is copied, not moved, because the refusal text below still visits it.
  TrustQuestion question{host, key.kind, openssh_fingerprint(key.fingerprint), situation, confirmation};
  // Without an ask function the key is refused.
  if (ask && ask(question)) {
    apply(with_how(verdict, now, how, host, key));
    return {};
  }
  return std::unexpected(std::visit(
      Overloaded{
          [&](const Situation::NewHost&) { return std::string("host not trusted"); },
          [&](const Situation::NewType&) {
            return fmt::format("{} showed a {} key Tavrin hasn't trusted yet", host, key.kind);
          },
          [&](const Situation::Changed&) {
            return fmt::format("the host key for {} has changed since it was last trusted — refusing to connect", host);
          },
      },
      situation.what));
}

}  // namespace hostkeys
