#pragma once
// One conflicted path as the three-way editor shows it: the sides with their
// labels, what kind of conflict it is and, for text, its regions. Read-only.
#include <git2.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "conflicts/regions.hpp"
#include "git/core/handle.hpp"
#include "util/json/json.hpp"

namespace conflicts {

enum class ConflictKind { text, binary, deleted_by_us, deleted_by_them, renamed, submodule, too_large };

std::string_view name_of(ConflictKind k);

struct Side {
  std::string label;
  std::string commit;  // 7 hex digits, or empty when there is no commit to show
  bool operator==(const Side&) const = default;
};

struct ConflictFile {
  std::string path;
  ConflictKind kind = ConflictKind::text;
  Side ours;
  Side theirs;
  Side base;
  std::vector<Region> regions;
  std::string eol = "\n";
  bool final_newline = true;
  std::optional<std::string> saved;
};

json::Json to_json(const ConflictFile& f);

// Sides larger than this are not merged line by line.
inline constexpr size_t kMaxSideBytes = 2 * 1024 * 1024;
// A zero byte among this many leading bytes makes a side binary.
inline constexpr size_t kBinaryProbeBytes = 8000;

[[nodiscard]] std::expected<ConflictFile, std::string> conflict_file(std::string_view repo_path, std::string_view file);

// The first 7 characters of the id's hexadecimal text.
std::string short_id(const git_oid& id);

// True when some line is an opening conflict marker: seven '<' alone or followed by a space.
bool has_markers(std::string_view text);

// ---- Shared with resolving ----

// A copy of one index entry of a conflict that outlives the index.
struct Entry {
  git_index_entry raw{};  // raw.path points into `path` only after entry()
  std::string path;
  uint32_t mode() const { return raw.mode; }
  const git_oid& id() const { return raw.id; }
  // The entry with its path pointer set; valid while this Entry lives unchanged.
  const git_index_entry* entry() {
    raw.path = path.c_str();
    return &raw;
  }
};

struct Conflict {
  std::optional<Entry> ancestor;
  std::optional<Entry> ours;
  std::optional<Entry> theirs;
  // Every distinct path of the present entries.
  std::vector<std::string> paths() const;
};

// The first conflict, in index order, with an entry at exactly `file`;
// "{file} has no conflict to resolve" when there is none.
[[nodiscard]] std::expected<Conflict, std::string> find_conflict(git_index* index, std::string_view file);

// The repository for a conflict command: "could not open the repository: {}"
// or "a bare repository has no working tree".
[[nodiscard]] std::expected<git::Repo, std::string> open_for_conflicts(std::string_view repo_path);

}  // namespace conflicts
