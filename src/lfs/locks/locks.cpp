/*
 * Reads and releases locks on an LFS server, keeps the last known list in a cache file, and
 * handles the "lockable" attribute and files' write bits. Each server operation signs in first and
 * builds its requests with request(). verify() and list() share the paging loop in pages() and
 * differ in what they ask and in how they tell whose a lock is; all() prefers the first and falls
 * back to the second. Server answers pass through read_answer() into wire records, which become
 * Lock values once their ownership is known. remember() writes the cache that cached() reads back.
 */
#include "lfs/locks/locks.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>

#include "fsutil/fsutil.hpp"
#include "git/core/attach.hpp"
#include "git/core/handle.hpp"
#include "lfs/answers.hpp"
#include "lfs/store/store.hpp"
#include "util/clock.hpp"
#include "util/json/text.hpp"

namespace lfs::locks {

namespace {

constexpr uint64_t kCacheLimit = 64ull << 20;

std::chrono::system_clock::time_point now() { return util::clock()->wall(); }

std::string unreadable(const std::string& why) {
  return "the LFS server answered something unreadable about locks (" + why + ")";
}

json::Result<std::vector<WireLock>> read_wire_locks(const json::Node& n) {
  return json::as_array<WireLock>(n, read_wire_lock);
}

// One page in either shape. A plain listing doesn't say whose its locks are: they land in `ours`
// and `theirs` stays empty, so list() has to decide by id.
struct Page {
  std::vector<WireLock> ours;  // "locks" of a listing
  std::vector<WireLock> theirs;
  std::optional<std::string> next;
};

json::Result<Page> read_page(std::string_view body, bool verifying) {
  auto node = read_answer(body);
  if (!node) return std::unexpected(node.error());
  Page p;
  auto into_list = [](std::vector<WireLock>& out) {
    return [&out](const json::Node& n) -> json::Result<void> {
      auto v = read_wire_locks(n);
      if (!v) return std::unexpected(v.error());
      out = std::move(*v);
      return {};
    };
  };
  json::Result<void> r;
  if (verifying)
    r = json::read_record(
        *node, "struct VerifyAnswer",
        {json::Field{"ours", false, into_list(p.ours)}, json::Field{"theirs", false, into_list(p.theirs)},
         json::Field{"next_cursor", false, json::into(p.next)}});
  else
    r = json::read_record(
        *node, "struct ListAnswer",
        {json::Field{"locks", false, into_list(p.ours)}, json::Field{"next_cursor", false, json::into(p.next)}});
  if (!r) return std::unexpected(r.error());
  return p;
}

http::Request request(const transfer::Client& c, std::string method, std::string url, std::optional<json::Json> body) {
  http::Request r;
  r.method = std::move(method);
  r.url = std::move(url);
  c.sign(r);
  r.headers.push_back({"Accept", std::string(transfer::kLfsJson), false});
  if (body) {
    r.headers.push_back({"Content-Type", std::string(transfer::kLfsJson), false});
    r.body = json::pretty(*body);
  }
  return r;
}

// Keys in byte order, as the bodies of the locks API are written.
json::Json sorted(const json::Json& j) {
  // Recursion follows object members only; an array comes back as it is, even when it holds
  // objects.
  if (!j.is_object()) return j;
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  std::sort(keys.begin(), keys.end());
  json::Json out = json::Json::object();
  for (const auto& k : keys) out[k] = sorted(j.at(k));
  return out;
}

}  // namespace

// parse_cache() reads these same key names back and requires all five, so a renamed or dropped key
// makes existing caches unreadable.
json::Json to_json(const Lock& l) {
  json::Json j;
  j["id"] = l.id;
  j["path"] = l.path;
  j["owner"] = l.owner;
  j["locked_at"] = l.locked_at;
  j["mine"] = l.mine;
  return j;
}

json::Json to_json(const Locks& l) {
  json::Json j;
  j["checked_at"] = json::opt(l.checked_at);
  json::Json list = json::Json::array();
  for (const auto& lock : l.locks) list.push_back(to_json(lock));
  j["locks"] = std::move(list);
  return j;
}

// A failure at any depth gives nothing rather than part of a list: one lock without an "owner",
// say, discards the whole cache.
std::optional<Locks> parse_cache(std::string_view text) {
  auto node = json::parse(text);
  if (!node) return std::nullopt;
  Locks out;
  auto read_lock = [](const json::Node& n) -> json::Result<Lock> {
    Lock l;
    auto r = json::read_record(
        n, "struct Lock",
        {json::Field{"id", true, json::into(l.id)}, json::Field{"path", true, json::into(l.path)},
         json::Field{"owner", true, json::into(l.owner)}, json::Field{"locked_at", true, json::into(l.locked_at)},
         json::Field{"mine", true, json::into(l.mine)}});
    if (!r) return std::unexpected(r.error());
    return l;
  };
  auto r = json::read_record(*node, "struct Locks",
                             {json::Field{"checked_at", false,
                                          [&](const json::Node& n) -> json::Result<void> {
                                            // The time may be missing or null, because remember()
                                            // leaves it unset when the clock stands before 1970.
                                            auto v = json::as_optional<int64_t>(n, json::as_i64);
                                            if (!v) return std::unexpected(v.error());
                                            out.checked_at = *v;
                                            return {};
                                          }},
                              json::Field{"locks", true, [&](const json::Node& n) -> json::Result<void> {
                                            auto v = json::as_array<Lock>(n, read_lock);
                                            if (!v) return std::unexpected(v.error());
                                            out.locks = std::move(*v);
                                            return {};
                                          }}});
  if (!r) return std::nullopt;
  return out;
}

json::Result<WireLock> read_wire_lock(const json::Node& n) {
  WireLock w;
  std::optional<std::string> locked_at;
  auto r = json::read_record(
      n, "struct WireLock",
      {json::Field{"id", true, json::into(w.id)}, json::Field{"path", true, json::into(w.path)},
       json::Field{"owner", false,
                   [&](const json::Node& o) -> json::Result<void> {
                     // A null owner leaves w.owner unset, while an owner object without a name
                     // gives an empty string. into_lock() turns both into "someone".
                     if (o.is_null()) return {};
                     std::optional<std::string> name;
                     auto rr = json::read_record(o, "struct WireOwner", {json::Field{"name", false, json::into(name)}});
                     if (!rr) return std::unexpected(rr.error());
                     w.owner = name.value_or("");
                     return {};
                   }},
       json::Field{"locked_at", false, json::into(locked_at)}});
  if (!r) return std::unexpected(r.error());
  w.locked_at = locked_at.value_or("");
  return w;
}

// The wire record doesn't say whose lock it is, so the caller passes `mine`: from the list it came
// in when verifying, from known ids when listing.
Lock WireLock::into_lock(bool mine) const {
  return Lock{id, path, owner && !owner->empty() ? *owner : std::string("someone"), locked_at, mine};
}

json::Result<LockAnswer> read_lock_answer(std::string_view body) {
  auto node = read_answer(body);
  if (!node) return std::unexpected(node.error());
  LockAnswer a;
  auto r = json::read_record(*node, "struct LockAnswer",
                             {json::Field{"lock", false,
                                          [&](const json::Node& n) -> json::Result<void> {
                                            // Neither "lock" nor "message" has to be there, so a
                                            // successful read doesn't prove that a lock was made;
                                            // callers must test `lock`.
                                            auto v = json::as_optional<WireLock>(n, read_wire_lock);
                                            if (!v) return std::unexpected(v.error());
                                            a.lock = std::move(*v);
                                            return {};
                                          }},
                              json::Field{"message", false, json::into(a.message)}});
  if (!r) return std::unexpected(r.error());
  return a;
}

// Works byte by byte, so "a/é" becomes "a%2F%C3%A9": "/" is escaped too, which keeps a lock id
// within one path segment. The unsigned cast matters, as a negative char would index outside
// `digits` after the shift.
std::string encode(std::string_view text) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out += ch;
    } else {
      out += '%';
      out += digits[c >> 4];
      out += digits[c & 15];
    }
  }
  return out;
}

json::Json json_body(const std::optional<std::string>& ref, json::Json body) {
  if (ref) body["ref"] = json::Json{{"name", *ref}};
  return body;
}

namespace {

// Asks page after page until the server gives no further cursor. `ask` makes
// the request for a cursor; `take` adds a page's locks to the list. A
// verifying walk ends with nothing when the server does not know the call.
std::expected<std::optional<std::vector<Lock>>, std::string> pages(
    transfer::Client& client, bool verifying,
    const std::function<http::Request(const std::optional<std::string>&)>& ask,
    const std::function<void(const Page&, std::vector<Lock>&)>& take) {
  std::vector<Lock> out;
  std::optional<std::string> cursor;
  // Keeps every cursor received, not just the last, so longer loops are caught too: with A, B, A
  // the third page's insert fails and the walk stops.
  std::set<std::string> seen;
  for (;;) {
    auto answer = http::fetch(ask(cursor), transfer::kAnswerLimit);
    if (!answer) return std::unexpected("could not reach the LFS server: " + answer.error());
    // Tested before the general status check, since for verification these two mean the call isn't
    // offered. The empty optional must stay distinct from an empty list, which says there are no
    // locks. On a later page it also drops the locks gathered so far.
    if (verifying && (answer->status == 404 || answer->status == 501)) return std::optional<std::vector<Lock>>();
    if (!http::ok_status(answer->status))
      return std::unexpected(transfer::refusal(*answer, "the LFS server's locks", client.anonymous()));
    // Stands before read_page() so that an over-long body never reaches the parser.
    if (answer->too_long) return std::unexpected(unreadable("the answer is over 10 MiB"));
    auto page = read_page(answer->body, verifying);
    if (!page) return std::unexpected(unreadable(page.error().text()));
    take(*page, out);
    // An empty cursor ends the walk just as a missing one does.
    if (!page->next || page->next->empty()) return std::optional<std::vector<Lock>>(std::move(out));
    // A cursor given before would make the paging go round forever.
    if (!seen.insert(*page->next).second)
      return std::unexpected(unreadable("the cursor " + *page->next + " came twice"));
    cursor = page->next;
  }
}

}  // namespace

std::expected<std::optional<std::vector<Lock>>, std::string> verify(transfer::Client& client,
                                                                    const std::optional<std::string>& ref,
                                                                    SignInSettings& settings) {
  // Has to come before client.href() is read in the request below: for an SSH remote, the href is
  // a fallback until a sign-in announces the real one.
  if (auto in = client.sign_in("upload", settings); !in) return std::unexpected(in.error());
  return pages(
      client, true,
      [&](const std::optional<std::string>& cursor) {
        // The first page sends only the limit and any ref; later ones add the cursor. Sorting
        // comes last, after json_body() has added "ref", giving the order "cursor", "limit",
        // "ref".
        json::Json body;
        if (cursor) body["cursor"] = *cursor;
        body["limit"] = kPageSize;
        body = sorted(json_body(ref, std::move(body)));
        return request(client, "POST", client.href() + "/locks/verify", body);
      },
      [](const Page& page, std::vector<Lock>& out) {
        for (const auto& w : page.ours) out.push_back(w.into_lock(true));
        for (const auto& w : page.theirs) out.push_back(w.into_lock(false));
      });
}

std::expected<std::vector<Lock>, std::string> list(transfer::Client& client, const std::set<std::string>& mine,
                                                   SignInSettings& settings) {
  if (auto in = client.sign_in("upload", settings); !in) return std::unexpected(in.error());
  auto listed = pages(
      client, false,
      [&](const std::optional<std::string>& cursor) {
        std::string url = client.href() + "/locks?limit=" + std::to_string(kPageSize);
        // Encoded because a cursor is free text from the server: an "&" or "=" in it would
        // otherwise split the query.
        if (cursor) url += "&cursor=" + encode(*cursor);
        return request(client, "GET", url, std::nullopt);
      },
      [&](const Page& page, std::vector<Lock>& out) {
        for (const auto& w : page.ours) out.push_back(w.into_lock(mine.contains(w.id)));
      });
  if (!listed) return std::unexpected(listed.error());
  // The inner value is always present here: pages() gives an empty optional only when verifying,
  // and this call passes false. Changing that flag would make the second dereference invalid.
  return std::move(**listed);
}

std::expected<std::vector<Lock>, std::string> all(transfer::Client& client, const std::optional<std::string>& ref,
                                                  const std::set<std::string>& mine, SignInSettings& settings) {
  auto verified = verify(client, ref, settings);
  if (!verified) return std::unexpected(verified.error());
  // Tests whether a list came, not whether it holds locks: an empty verified list is a full
  // answer. An error has already returned above, so only an unsupported verification leads to the
  // listing.
  if (*verified) return std::move(**verified);
  return list(client, mine, settings);
}

std::expected<void, std::string> release(transfer::Client& client, const std::string& id, const std::string& path,
                                         bool force, const std::optional<std::string>& ref, SignInSettings& settings) {
  if (auto in = client.sign_in("upload", settings); !in) return std::unexpected(in.error());
  json::Json body;
  body["force"] = force;
  body = sorted(json_body(ref, std::move(body)));
  // The id picks the lock; `path` serves only the error text. On success the answer's body is not
  // looked at, the status alone counts.
  auto answer = http::fetch(request(client, "POST", client.href() + "/locks/" + encode(id) + "/unlock", body),
                            transfer::kRefusalLimit);
  if (!answer) return std::unexpected("could not reach the LFS server: " + answer.error());
  if (!http::ok_status(answer->status))
    return std::unexpected(transfer::refusal(*answer, "unlocking " + path, client.anonymous()));
  return {};
}

Locks remember(git_repository* repo, std::vector<Lock> locks) {
  // Stable, so locks with equal paths keep the order the server gave them.
  std::stable_sort(locks.begin(), locks.end(), [](const Lock& a, const Lock& b) { return a.path < b.path; });
  Locks out;
  const auto since = now().time_since_epoch();
  if (since.count() >= 0) out.checked_at = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  out.locks = std::move(locks);
  const auto root = store::root(repo);
  std::error_code ec;
  // The error is dropped on purpose: without the folder the write below fails and is ignored as
  // well, and the caller still gets the sorted, stamped list.
  std::filesystem::create_directories(root, ec);
  (void)fsutil::atomic_write_bytes(root / kCacheFile, json::pretty(to_json(out)));
  return out;
}

Locks cached(git_repository* repo) {
  auto text = fsutil::read_regular(store::root(repo) / kCacheFile, kCacheLimit);
  // A missing file and an invalid one both end as an empty list with no checked_at. That unset
  // time is what sets them apart from an empty list stored with a stamp.
  if (!text) return {};
  return parse_cache(*text).value_or(Locks{});
}

Locks cached(const std::filesystem::path& folder) {
  auto repo = git::open_exact(folder);
  if (!repo) return {};
  return cached(repo->get());
}

bool lockable(git_repository* repo, const std::string& path) {
  // c_str() would end the path at the NUL and ask about a different file.
  if (util::has_nul(path)) return false;
  const char* value = nullptr;
  if (git_attr_get(&value, repo, GIT_ATTR_CHECK_FILE_THEN_INDEX, path.c_str(), "lockable") != 0) return false;
  return GIT_ATTR_IS_TRUE(value);
}

bool marks_lockable(std::string_view text) {
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = util::trim_start(line);
    if (line.empty() || line.front() == '#') continue;
    bool first = true;
    while (!line.empty()) {
      size_t end = 0;
      while (end < line.size() && line[end] != ' ' && line[end] != '\t' && line[end] != '\f' && line[end] != '\v')
        ++end;
      std::string_view word = line.substr(0, end);
      if (!first && word == "lockable") return true;
      first = false;
      // This trim must remove every separator the scan above stops at; if one stayed in front,
      // `end` would be 0 and the loop would never advance.
      line = util::trim_start(line.substr(end));
    }
  }
  return false;
}

void set_read_only(const std::filesystem::path& file, bool read_only) {
  // Opened without following a final link, so the mode of whatever a link
  // points at is never changed; O_PATH needs no read right on the file.
  fsutil::Fd fd(::open(file.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return;
  struct stat st {};
  if (::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode)) {
    const mode_t mode = st.st_mode & 07777;
    const bool writable = (mode & 0222) != 0;
    // Equal values mean the file is in the wrong state: writable but wanted read-only, or the
    // reverse. 0664 becomes 0444 when locked and 0644 when freed, so group and other write bits
    // don't come back. A file already in the wanted state is left untouched.
    if (writable == read_only) {
      const mode_t next = read_only ? (mode & ~mode_t{0222}) : (mode | 0200);
      // fchmod refuses O_PATH descriptors; the /proc link names this very file.
      (void)::chmod(fmt::format("/proc/self/fd/{}", fd.get()).c_str(), next);
    }
  }
}

}  // namespace lfs::locks
