#pragma once
// LFS files in the working tree: the index entry that records a cleaned file.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <git2.h>

namespace lfs {

// An index entry and the path text it points into.
struct IndexEntry {
  git_index_entry entry{};
  std::string path;
  IndexEntry() = default;
  IndexEntry(const IndexEntry&) = delete;
  IndexEntry& operator=(const IndexEntry&) = delete;
  IndexEntry(IndexEntry&&) = default;
  const git_index_entry* get() {
    entry.path = path.c_str();
    return &entry;
  }
};

// The entry for the work-tree file at `rel` (its metadata, links followed)
// pointing at the pointer blob `blob`. The mode is 100755 when any execute bit
// is set, else 100644, unless `mode` (the current stage-0 entry's) is given.
// Fails with "could not read {}: {}".
[[nodiscard]] std::expected<IndexEntry, std::string> index_entry(const std::filesystem::path& workdir,
                                                                 std::string_view rel, const git_oid& blob,
                                                                 std::optional<uint32_t> mode);

}  // namespace lfs
