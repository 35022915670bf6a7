/*
 * Reads and edits the application's store of known SSH hosts and answers the page in JSON. Edits
 * go through change_known_hosts, which alters and saves the store under its lock; known_hosts_view
 * then builds a fresh view, so the page gets the state as it stands after the edit. Each of these
 * steps takes the lock itself, so a caller must have let go of it first. The check of a published
 * list copies what it needs under the lock, fetches without it, and writes nothing back to the
 * store.
 */
#include "commands/host_key_commands.hpp"

#include <fmt/format.h>
#include <sodium.h>

#include <algorithm>
#include <exception>
#include <future>

#include "commands/handlers.hpp"
#include "lib/shell/dispatcher.hpp"
#include "gitconfig/gitconfig.hpp"
#include "hostkeys/published.hpp"
#include "lfs/endpoint.hpp"
#include "lib/state/app_state.hpp"
#include "lib/shell/runtime.hpp"
#include "util/json/text.hpp"

namespace commands {

namespace {

// Host names of the SSH remotes of one repository, each once, in remote order.
std::vector<std::string> ssh_hosts_of(const std::string& path) {
  // A repository that cannot be opened, or whose remotes cannot be listed, yields an empty list
  // rather than an error, so one broken folder does not spoil the whole view.
  std::vector<std::string> out;
  auto repo = git::open_exact(path);
  if (!repo) return out;
  git::StrArray names;
  if (git_remote_list(&names.arr, repo->get()) != 0) return out;
  for (size_t i = 0; i < names.arr.count; ++i) {
    std::string_view name = names.arr.strings[i];
    if (!util::valid_utf8(name)) continue;
    git_remote* raw = nullptr;
    if (git_remote_lookup(&raw, repo->get(), names.arr.strings[i]) != 0) continue;
    // libgit2 leaves freeing the looked-up remote to the caller, so the wrapper takes it before
    // any of the later skips can leave the loop body.
    git::Remote remote(raw);
    const char* url = git_remote_url(remote.get());
    if (!url) continue;
    auto endpoint = lfs::endpoint::from_remote_url(url);
    if (!endpoint) continue;
    // get_if gives null when the endpoint is of another kind, and a server reached by other means
    // than SSH has no ssh part; both are skipped. Two remotes on one host add it once.
    auto* server = std::get_if<lfs::endpoint::Endpoint::Server>(&endpoint->kind);
    if (!server || !server->ssh) continue;
    if (std::find(out.begin(), out.end(), server->ssh->host) == out.end()) out.push_back(server->ssh->host);
  }
  return out;
}

// Standard Base64 with canonical padding, or nothing.
std::optional<std::string> decode_key(const std::string& text) {
  // Decoding never grows the text, since four characters give at most three bytes, so a buffer of
  // the input's length is enough.
  std::string out(text.size(), '\0');
  size_t len = 0;
  const char* end = nullptr;
  // Because an end pointer is passed, libsodium stops at a foreign character and still reports
  // success. Comparing end with the end of the text catches this: "QUJD" gives the three bytes
  // "ABC", while "QUJD!" stops after four of five characters and is refused.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return std::nullopt;
  out.resize(len);
  return out;
}

// Turns a view into JSON through the to_json overload for its type; an error text passes through
// unchanged.
template <class T>
Answer answer(const std::expected<T, std::string>& r) {
  if (!r) return std::unexpected(r.error());
  return json::Json(*r);
}

}  // namespace

void to_json(json::Json& j, const ReplacedKeyView& v) {
  j = json::Json::object();
  j["kind"] = json::opt(v.kind);
  j["fingerprint"] = v.fingerprint;
  j["replaced_at"] = v.replaced_at;
  j["by"] = v.by;
}

void to_json(json::Json& j, const KnownHostView& v) {
  j = json::Json::object();
  j["host"] = v.host;
  j["keys"] = v.keys;
  j["replaced"] = v.replaced;
  j["published"] = json::opt(v.published);
  j["used_by"] = v.used_by;
}

void to_json(json::Json& j, const KnownHostsView& v) {
  j = json::Json::object();
  j["confirm_over_https"] = v.confirm_over_https;
  j["hosts"] = v.hosts;
}

void to_json(json::Json& j, const PublishedKey& k) {
  j = json::Json::object();
  j["kind"] = k.kind;
  j["fingerprint"] = k.fingerprint;
  j["trusted"] = k.trusted;
}

void to_json(json::Json& j, const PublishedCheck& c) {
  j = json::Json::object();
  j["source"] = json::opt(c.source);
  j["listed"] = c.listed;
  j["error"] = json::opt(c.error);
}

// Works in two stages: first a map from host to repository names, built from the remotes on disk,
// then the store's hosts joined with that map by exact host name.
std::expected<KnownHostsView, std::string> known_hosts_view(lib::AppState& state) {
  std::vector<library::RepoEntry> repos;
  // The entries are copied so that the library lock is gone before repositories are opened. If the
  // lock fails, the view is still built, only with empty used_by lists.
  if (auto lib = state.library.lock()) repos = (*lib)->repos;

  std::map<std::string, std::vector<std::string>> used_by;
  for (const auto& r : repos) {
    for (const auto& host : ssh_hosts_of(r.path)) {
      auto& names = used_by[host];
      // Names are compared, not paths: two entries both called "app" that reach the same host show
      // up as one "app".
      if (std::find(names.begin(), names.end(), r.name) == names.end()) names.push_back(r.name);
    }
  }

  auto store = state.known_hosts.lock();
  if (!store) return std::unexpected(store.error());
  KnownHostsView view{(*store)->confirm_over_https, {}};
  // The store decides which hosts appear. A host found only in a remote is left out, and a stored
  // host no remote uses keeps an empty used_by.
  for (const auto& [name, host] : (*store)->hosts) {
    KnownHostView h{name, {}, {}, host.published, {}};
    for (const auto& k : host.keys) h.keys.push_back(hostkeys::KeyView::from(k));
    for (const auto& r : host.replaced)
      h.replaced.push_back(ReplacedKeyView{r.kind, hostkeys::openssh_fingerprint(r.fingerprint), r.replaced_at,
                                           hostkeys::openssh_fingerprint(r.by)});
    if (auto it = used_by.find(name); it != used_by.end()) h.used_by = it->second;
    view.hosts.push_back(std::move(h));
  }
  return view;
}

// The lock is held from the change through the save, so no other change can slip in between memory
// and file.
std::expected<void, std::string> change_known_hosts(lib::AppState& state, const hostkeys::Change& change) {
  auto store = state.known_hosts.lock();
  if (!store) return std::unexpected(store.error());
  (*store)->change(change);
  return (*store)->save(state.known_hosts_path);
}

// The page knows keys by their OpenSSH form while the store uses its own, so the given fingerprint
// is first matched to a stored one, and that stored one names the key to remove.
std::expected<KnownHostsView, std::string> remove_known_host(lib::AppState& state, const std::string& host,
                                                             const std::optional<std::string>& fingerprint) {
  if (!fingerprint) {
    if (auto c = change_known_hosts(state, {hostkeys::Change::ForgetHost{host}}); !c) return std::unexpected(c.error());
    return known_hosts_view(state);
  }
  // The inner block ends the lock before change_known_hosts takes it again; the fingerprint is
  // copied out because the iterator must not be used after that.
  std::optional<std::string> stored;
  {
    auto store = state.known_hosts.lock();
    if (!store) return std::unexpected(store.error());
    if (auto it = (*store)->hosts.find(host); it != (*store)->hosts.end()) {
      for (const auto& k : it->second.keys) {
        if (hostkeys::openssh_fingerprint(k.fingerprint) == *fingerprint) {
          stored = k.fingerprint;
          break;
        }
      }
    }
  }
  if (!stored) return std::unexpected(fmt::format("{} has no key {}", host, *fingerprint));
  if (auto c = change_known_hosts(state, {hostkeys::Change::RemoveKey{host, *stored}}); !c)
    return std::unexpected(c.error());
  return known_hosts_view(state);
}

std::expected<KnownHostsView, std::string> set_host_published_keys(lib::AppState& state, const std::string& host,
                                                                   const std::optional<std::string>& url) {
  // Stays without a value when url is absent or only blanks, and the change then carries no
  // address.
  std::optional<std::string> address;
  if (url) {
    std::string_view trimmed = util::trim(*url);
    if (!trimmed.empty()) {
      // The prefix alone is 8 characters long, so a size of exactly 8 means that nothing follows
      // it.
      if (!util::starts_with(trimmed, "https://") || trimmed.size() == 8)
        return std::unexpected(std::string("The address must start with https://"));
      address = std::string(trimmed);
    }
  }
  if (auto c = change_known_hosts(state, {hostkeys::Change::SetPublished{address, host}}); !c)
    return std::unexpected(c.error());
  return known_hosts_view(state);
}

std::expected<PublishedCheck, std::string> check_host_published_keys(lib::AppState& state, const std::string& host) {
  std::vector<std::string> trusted;
  std::optional<std::string> address;
  {
    auto store = state.known_hosts.lock();
    if (!store) return std::unexpected(store.error());
    if (auto it = (*store)->hosts.find(host); it != (*store)->hosts.end())
      for (const auto& k : it->second.keys) trusted.push_back(k.fingerprint);
    address = hostkeys::published_list(**store, host);
  }
  // Without an address nothing is fetched, and the answer has no source, no keys and no error.
  if (!address) return PublishedCheck{};

  using Fetched = std::expected<hostkeys::PublishedKeys, std::string>;
  // Two layers of expected keep failures apart: the inner one is the fetch's own error, the outer
  // one an exception thrown on the worker. The promise is shared because it cannot be copied along
  // with the task.
  auto done = std::make_shared<std::promise<std::expected<Fetched, std::string>>>();
  auto result = done->get_future();
  // The address and host are captured by value, so the task does not depend on this call's locals.
  lib::spawn_blocking([done, url = *address, host] {
    try {
      done->set_value(hostkeys::fetch_published(url, host));
    } catch (const std::exception& e) {
      done->set_value(std::unexpected(std::string(e.what())));
    }
  });
  // Blocks the calling thread until the worker has set the promise; the store's lock is already
  // released here.
  auto fetched = result.get();
  if (!fetched) return std::unexpected(fetched.error());
  // A fetch error is part of a successful answer, next to the address tried, whereas the exception
  // above fails the command.
  if (!*fetched) return PublishedCheck{address, {}, fetched->error()};

  PublishedCheck check{address, {}, std::nullopt};
  for (const auto& listed : **fetched) {
    auto blob = decode_key(listed.key);
    // An entry whose key is not valid Base64 is left out of the list without failing the check.
    if (!blob) continue;
    auto seen = hostkeys::SeenKey::from_raw(listed.kind, *blob);
    // The comparison uses the stored form of the fingerprint; the OpenSSH form is made only for
    // the answer.
    const bool is_trusted = std::find(trusted.begin(), trusted.end(), seen.fingerprint) != trusted.end();
    check.listed.push_back(PublishedKey{listed.kind, hostkeys::openssh_fingerprint(seen.fingerprint), is_trusted});
  }
  return check;
}

}  // namespace commands

namespace commands::handlers {

Answer known_hosts(Context& c, const keys::known_hosts&) { return answer(known_hosts_view(*c.state)); }

// The commands:: prefix is needed in the call: inside this namespace the bare name would find this
// handler instead.
Answer remove_known_host(Context& c, const keys::remove_known_host& a) {
  auto host = a.get<"host">();
  auto fingerprint = a.get<"fingerprint">();
  return answer(commands::remove_known_host(*c.state, host, fingerprint));
}

Answer set_host_published_keys(Context& c, const keys::set_host_published_keys& a) {
  auto host = a.get<"host">();
  auto url = a.get<"url">();
  return answer(commands::set_host_published_keys(*c.state, host, url));
}

Answer set_confirm_host_keys_over_https(Context& c, const keys::set_confirm_host_keys_over_https& a) {
  auto on = a.get<"on">();
  if (auto r = change_known_hosts(*c.state, {hostkeys::Change::SetConfirmOverHttps{on}}); !r)
    return std::unexpected(r.error());
  return answer(known_hosts_view(*c.state));
}

Answer check_host_published_keys(Context& c, const keys::check_host_published_keys& a) {
  auto host = a.get<"host">();
  return answer(commands::check_host_published_keys(*c.state, host));
}

}  // namespace commands::handlers
