#pragma once
// The client side of the Git LFS locks API, and each repository's cache of
// its last known lock list ("tavrin-locks.json" in its LFS store root).
#include <git2.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "lfs/ssh/sign_in.hpp"
#include "lfs/transfer/transfer.hpp"
#include "util/json/json.hpp"

namespace lfs::locks {

inline constexpr std::string_view kCacheFile = "tavrin-locks.json";
inline constexpr int kPageSize = 100;

struct Lock {
  std::string id;
  std::string path;
  std::string owner;      // "someone" when the server named nobody
  std::string locked_at;  // the server's text, unparsed
  bool mine = false;
  bool operator==(const Lock&) const = default;
};

struct Locks {
  std::optional<int64_t> checked_at;  // Unix seconds when stored
  std::vector<Lock> locks;            // by path, byte order
  bool operator==(const Locks&) const = default;
};

json::Json to_json(const Lock& l);
json::Json to_json(const Locks& l);
// The cache file's content; nothing when it is no valid lock list.
std::optional<Locks> parse_cache(std::string_view text);

// A lock as the server sends it.
struct WireLock {
  std::string id;
  std::string path;
  std::optional<std::string> owner;  // the owner's name, when an owner object came
  std::string locked_at;
  Lock into_lock(bool mine) const;
};
[[nodiscard]] json::Result<WireLock> read_wire_lock(const json::Node& n);

// The answer to creating a lock.
struct LockAnswer {
  std::optional<WireLock> lock;
  std::optional<std::string> message;
};
[[nodiscard]] json::Result<LockAnswer> read_lock_answer(std::string_view body);

// Percent-encoding for a URL path or query part: only A-Z a-z 0-9 - . _ ~ stay.
std::string encode(std::string_view text);
// `body` with "ref": {"name": ref} when a reference is given.
json::Json json_body(const std::optional<std::string>& ref, json::Json body);

// Every lock, through verification (ours and theirs), or, when the server does
// not verify locks, through the listing with `mine` from the ids given.
[[nodiscard]] std::expected<std::vector<Lock>, std::string> all(transfer::Client& client,
                                                                const std::optional<std::string>& ref,
                                                                const std::set<std::string>& mine,
                                                                SignInSettings& settings);
// Nothing when the server answers 404 or 501.
[[nodiscard]] std::expected<std::optional<std::vector<Lock>>, std::string> verify(transfer::Client& client,
                                                                                  const std::optional<std::string>& ref,
                                                                                  SignInSettings& settings);
[[nodiscard]] std::expected<std::vector<Lock>, std::string> list(transfer::Client& client,
                                                                 const std::set<std::string>& mine,
                                                                 SignInSettings& settings);
[[nodiscard]] std::expected<void, std::string> release(transfer::Client& client, const std::string& id,
                                                       const std::string& path, bool force,
                                                       const std::optional<std::string>& ref, SignInSettings& settings);

// Sorts by path, stamps the time (util::clock()) and writes the cache; a failure to write is
// ignored. Answers what it stored.
Locks remember(git_repository* repo, std::vector<Lock> locks);
// The stored list, or the default one.
Locks cached(git_repository* repo);
// The cached list of the repository at exactly that folder, or the default one.
Locks cached(const std::filesystem::path& folder);

// Whether an attributes text marks any pattern "lockable".
bool marks_lockable(std::string_view text);
// Whether "lockable" is set bare ("lockable", not "lockable=x") for `path` in the
// repository's attributes, working tree first, then the index; a failed lookup
// is not lockable.
bool lockable(git_repository* repo, const std::string& path);
// Clears every write bit, or sets the owner's again. The file itself is never
// a link: a link is left alone. Failures are ignored.
void set_read_only(const std::filesystem::path& file, bool read_only);

}  // namespace lfs::locks
