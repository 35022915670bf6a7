/*
 * Keeps the SSH host keys that have been accepted, stored as JSON and also passed on as key lines
 * to the Git configuration code. Loaded text is parsed into a node tree, which nested readers turn
 * into hosts, keys and history, handing the first error upward; to_json writes the structure back.
 * change edits the store in memory, record does the same and also logs to `changes`, and neither
 * touches the disk until save is called. The log is not part of the JSON.
 */
#include "hostkeys/known_hosts.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>

#include "fsutil/fsutil.hpp"
#include "gitconfig/gitconfig.hpp"
#include "util/json/text.hpp"

namespace hostkeys {

namespace {

using json::Json;
using json::Node;
using json::Result;

// kind is written even when it has no value, while key and last_seen are then left out; key_from
// accepts all three as missing.
Json key_json(const Key& k) {
  Json j = Json::object();
  j["kind"] = json::opt(k.kind);
  if (k.key) j["key"] = *k.key;
  j["fingerprint"] = k.fingerprint;
  j["trusted_at"] = k.trusted_at;
  j["how"] = k.how;
  if (k.last_seen) j["last_seen"] = *k.last_seen;
  return j;
}

Json replaced_json(const Replaced& r) {
  Json j = Json::object();
  j["kind"] = json::opt(r.kind);
  j["fingerprint"] = r.fingerprint;
  j["replaced_at"] = r.replaced_at;
  j["by"] = r.by;
  return j;
}

Json host_json(const Host& h) {
  Json j = Json::object();
  Json keys = Json::array();
  for (const auto& k : h.keys) keys.push_back(key_json(k));
  j["keys"] = keys;
  // replaced and published are left out when there is nothing to store, but keys is written even
  // as an empty array, since a host may have just a published link.
  if (!h.replaced.empty()) {
    Json r = Json::array();
    for (const auto& x : h.replaced) r.push_back(replaced_json(x));
    j["replaced"] = r;
  }
  if (h.published) j["published"] = *h.published;
  return j;
}

// The returned function holds a reference to `out`, so it may be called only while that variable
// lives; the readers below use it within their own read_record call. A failed read leaves `out`
// unchanged.
std::function<Result<void>(const Node&)> into_i64(int64_t& out) {
  return [&out](const Node& n) -> Result<void> {
    auto v = json::as_i64(n);
    if (!v) return std::unexpected(v.error());
    out = *v;
    return {};
  };
}

// Borrows `out` under the same lifetime rule as into_i64.
std::function<Result<void>(const Node&)> into_opt_i64(std::optional<int64_t>& out) {
  return [&out](const Node& n) -> Result<void> {
    auto v = json::as_optional<int64_t>(n, json::as_i64);
    if (!v) return std::unexpected(v.error());
    out = *v;
    return {};
  };
}

// Reads a tagged record in which `by` picks the variant and `source` matters for https alone. Both
// are collected first, as members may come in either order, and the variant is chosen once the
// whole record has been read.
Result<How> how_from(const Node& n) {
  std::optional<std::string> by;
  std::optional<std::string> source;
  const Node* by_node = nullptr;
  auto r = json::read_record(n, "struct How",
                             {{"by", true,
                               [&](const Node& m) -> Result<void> {
                                 // Kept so that an unknown variant is reported at this member and
                                 // not at the record around it.
                                 by_node = &m;
                                 auto s = json::as_string(m);
                                 if (!s) return std::unexpected(s.error());
                                 by = std::move(*s);
                                 return {};
                               }},
                              {"source", false, [&](const Node& m) -> Result<void> {
                                 auto s = json::as_string(m);
                                 if (!s) return std::unexpected(s.error());
                                 source = std::move(*s);
                                 return {};
                               }}});
  if (!r) return std::unexpected(r.error());
  if (*by == "you") return How::you();
  if (*by == "earlier") return How::earlier();
  if (*by == "https") {
    // source can't be marked as required above, because "you" and "earlier" do without it; its
    // absence is reported at the end of the record.
    if (!source) return std::unexpected(json::Error{"missing field `source`", n.end});
    return How::https(std::move(*source));
  }
  return std::unexpected(json::unknown_variant(*by_node, *by, {"you", "https", "earlier"}));
}

// kind and key may be missing, since a key that came from a bare fingerprint has neither until a
// Seen change fills them in.
Result<Key> key_from(const Node& n) {
  Key k;
  auto r = json::read_record(n, "struct Key",
                             {{"kind", false, json::into(k.kind)},
                              {"key", false, json::into(k.key)},
                              {"fingerprint", true, json::into(k.fingerprint)},
                              {"trusted_at", true, into_i64(k.trusted_at)},
                              {"how", true,
                               [&](const Node& m) -> Result<void> {
                                 auto h = how_from(m);
                                 if (!h) return std::unexpected(h.error());
                                 k.how = std::move(*h);
                                 return {};
                               }},
                              {"last_seen", false, into_opt_i64(k.last_seen)}});
  if (!r) return std::unexpected(r.error());
  return k;
}

// Here `by` is the fingerprint of the key that took this one's place, unlike the `by` in How,
// which names a way of trusting.
Result<Replaced> replaced_from(const Node& n) {
  Replaced x;
  auto r = json::read_record(n, "struct Replaced",
                             {{"kind", false, json::into(x.kind)},
                              {"fingerprint", true, json::into(x.fingerprint)},
                              {"replaced_at", true, into_i64(x.replaced_at)},
                              {"by", true, json::into(x.by)}});
  if (!r) return std::unexpected(r.error());
  return x;
}

// A host's value: the oldest shape's bare fingerprint, or a host record.
Result<Host> host_from(const Node& n) {
  Host h;
  if (n.is_string()) {
    // A bare fingerprint tells nothing of kind, key or time, so those stay empty, trusted_at is 0
    // and the key counts as trusted earlier. The next save writes it as a full record.
    h.keys.push_back(Key{std::nullopt, std::nullopt, n.s, 0, How::earlier(), std::nullopt});
    return h;
  }
  // Tested before read_record so that the message names both accepted shapes.
  if (!n.is_object()) return std::unexpected(json::invalid_type(n, "a fingerprint text or a host record"));
  auto r = json::read_record(n, "struct Host",
                             {{"keys", false,
                               [&](const Node& m) -> Result<void> {
                                 auto v = json::as_array<Key>(m, key_from);
                                 if (!v) return std::unexpected(v.error());
                                 h.keys = std::move(*v);
                                 return {};
                               }},
                              {"replaced", false,
                               [&](const Node& m) -> Result<void> {
                                 auto v = json::as_array<Replaced>(m, replaced_from);
                                 if (!v) return std::unexpected(v.error());
                                 h.replaced = std::move(*v);
                                 return {};
                               }},
                              {"published", false, json::into(h.published)}});
  if (!r) return std::unexpected(r.error());
  return h;
}

Result<KnownHosts> store_from(const Node& n) {
  KnownHosts s;
  // The version number that to_json writes isn't asked for here; host_from tells the old shape
  // from the new one by the type of each host's value.
  auto r = json::read_record(n, "struct Read",
                             {{"confirm_over_https", false, json::into(s.confirm_over_https)},
                              {"hosts", false, [&](const Node& m) -> Result<void> {
                                 auto v = json::as_map<Host>(m, host_from);
                                 if (!v) return std::unexpected(v.error());
                                 s.hosts = std::move(*v);
                                 return {};
                               }}});
  if (!r) return std::unexpected(r.error());
  return s;
}

// The key as a trusted record, as Trust and Replace append it.
Key trusted_key(int64_t at, const How& how, const std::string& kind, const std::string& key,
                const std::string& fingerprint) {
  // The time goes in twice, as trusted_at and as last_seen, because a key that is being accepted
  // has also just been seen.
  return Key{kind, key, fingerprint, at, how, at};
}

}  // namespace

void to_json(json::Json& j, const How& h) {
  j = Json::object();
  switch (h.by) {
    case How::By::you: j["by"] = "you"; break;
    case How::By::https:
      j["by"] = "https";
      j["source"] = h.source;
      break;
    case How::By::earlier: j["by"] = "earlier"; break;
  }
}

json::Json to_json(const KnownHosts& store) {
  Json j = Json::object();
  // Fixed, so a store loaded from the older shape is saved as version 2.
  j["version"] = 2;
  j["confirm_over_https"] = store.confirm_over_https;
  Json hosts = Json::object();
  for (const auto& [name, h] : store.hosts) hosts[name] = host_json(h);
  j["hosts"] = hosts;
  return j;
}

// Syntax errors and wrong shapes both come back as text, so callers handle one kind of error.
std::expected<KnownHosts, std::string> parse(std::string_view text) {
  auto node = json::parse(text);
  if (!node) return std::unexpected(node.error().text());
  auto s = store_from(*node);
  if (!s) return std::unexpected(s.error().text());
  return std::move(*s);
}

std::expected<KnownHosts, std::string> KnownHosts::load(const std::filesystem::path& path) {
  return fsutil::load_record<KnownHosts>(path, parse);
}

// Writes the JSON first and the key lines second, so a failed first write leaves the key lines as
// they were. If the second fails, an error is returned although the new JSON is already on disk;
// another call writes both again.
std::expected<void, std::string> KnownHosts::save(const std::filesystem::path& path) const {
  std::string text;
  // An exception from building or printing the JSON becomes an error result, at a point where
  // nothing has been written yet.
  try {
    text = json::pretty(to_json(*this));
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  if (auto w = fsutil::atomic_write_bytes(path, text); !w) return w;
  auto folder = path.parent_path();
  // A bare file name has an empty parent path, so the current folder stands in for it.
  if (folder.empty()) folder = ".";
  return gitconfig::write_known_hosts(folder, key_lines());
}

// Gives one item for each current key, so a host with two keys appears twice and replaced keys
// don't appear. kind and key are passed on even when they are empty.
std::vector<gitconfig::KnownHostKey> KnownHosts::key_lines() const {
  std::vector<gitconfig::KnownHostKey> out;
  for (const auto& [name, host] : hosts)
    for (const auto& k : host.keys) out.push_back({name, k.kind, k.key});
  return out;
}

// Applies one change without logging it. The branch is chosen at compile time from the type held
// in the variant, and a type without a branch would do nothing, so a new kind of change needs its
// own branch here.
void KnownHosts::change(const Change& c) {
  std::visit(
      [&](const auto& ch) {
        using T = std::decay_t<decltype(ch)>;
        if constexpr (std::is_same_v<T, Change::Trust>) {
          // Creates the host if it is new. Erasing the same fingerprint first prevents a
          // duplicate: trusting a known key again renews its record and moves it to the end.
          auto& h = hosts[ch.host];
          std::erase_if(h.keys, [&](const Key& k) { return k.fingerprint == ch.fingerprint; });
          h.keys.push_back(trusted_key(ch.at, ch.how, ch.kind, ch.key, ch.fingerprint));
        } else if constexpr (std::is_same_v<T, Change::Replace>) {
          auto& h = hosts[ch.host];
          std::vector<Key> stay;
          for (auto& k : h.keys) {
            // A key of unknown kind is retired as well, since nothing shows that it is of another
            // kind. If a host has an ssh-rsa key, an ssh-ed25519 key and one without a kind,
            // replacing ssh-ed25519 keeps the first and retires the other two.
            if (!k.kind || *k.kind == ch.kind)
              h.replaced.push_back(Replaced{k.kind, k.fingerprint, ch.at, ch.fingerprint});
            else
              stay.push_back(std::move(k));
          }
          h.keys = std::move(stay);
          // The new key may be in the history already, so it is taken out again. After A is
          // replaced by B and B by A, the current key is A and the history holds only B.
          std::erase_if(h.replaced, [&](const Replaced& r) { return r.fingerprint == ch.fingerprint; });
          h.keys.push_back(trusted_key(ch.at, ch.how, ch.kind, ch.key, ch.fingerprint));
        } else if constexpr (std::is_same_v<T, Change::Seen>) {
          // Looks the host up without creating it, so a sighting of an unknown host changes
          // nothing.
          auto it = hosts.find(ch.host);
          if (it == hosts.end()) return;
          for (auto& k : it->second.keys) {
            if (k.fingerprint != ch.fingerprint) continue;
            k.last_seen = ch.at;
            // A matching fingerprint means the same key, so a record from the oldest shape can
            // take over its kind and key text. From then on Replace can tell it from keys of other
            // kinds.
            if (!k.kind) {
              k.kind = ch.kind;
              k.key = ch.key;
            }
            break;
          }
        } else if constexpr (std::is_same_v<T, Change::RemoveKey>) {
          auto it = hosts.find(ch.host);
          if (it == hosts.end()) return;
          std::erase_if(it->second.keys, [&](const Key& k) { return k.fingerprint == ch.fingerprint; });
          // A host without keys stays only if it has a published link; otherwise it goes, and its
          // history of replaced keys goes with it.
          if (it->second.keys.empty() && !it->second.published) hosts.erase(it);
        } else if constexpr (std::is_same_v<T, Change::ForgetHost>) {
          hosts.erase(ch.host);
        } else if constexpr (std::is_same_v<T, Change::SetPublished>) {
          // May create a host that has no keys yet.
          hosts[ch.host].published = ch.url;
        } else if constexpr (std::is_same_v<T, Change::SetConfirmOverHttps>) {
          confirm_over_https = ch.on;
        }
      },
      c.what);
}

// Applies and logs the changes in list order. The order matters: removing a key and then trusting
// it leaves it in the store, while the reverse leaves it out.
void KnownHosts::record(const std::vector<Change>& list) {
  for (const auto& c : list) {
    change(c);
    changes.push_back(c);
  }
}

// Copies the hosts and the HTTPS setting but not the logged changes, so the copy starts with an
// empty log.
KnownHosts KnownHosts::clone() const { return KnownHosts{hosts, confirm_over_https, {}}; }

}  // namespace hostkeys
