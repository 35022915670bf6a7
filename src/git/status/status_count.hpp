#pragma once
// How the status counts a working tree's uncommitted paths quickly, shared by
// the files that do it: the tree cut into literal paths (status_slices.cpp),
// status lists read side by side (status_parts.cpp), the check against the
// index's stat data (status_stat.cpp), and the choice between them
// (status_count.cpp). Only the status and its tests use this.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "git/core/handle.hpp"
#include "git/views/index_file.hpp"

namespace git::counting {

inline constexpr std::string_view kLog = "tavrin_lib::git::status";

// A path prefix (a top-level name, or a folder below one) and how many index
// entries lie under it.
struct Slice {
  std::string path;
  uint64_t weight = 0;
};

// The repository's index with HEAD's tree, as far as a split needs them.
struct SplitBase {
  std::filesystem::path workdir;
  Index index;
  Tree head_tree;  // none while HEAD is unborn
};

// Absent when the tree cannot be cut into literal paths without doubt.
std::optional<SplitBase> split_base(git_repository* repo);

// Literal paths that together cover every path of the tree exactly once, with
// folders much larger than `target` entries split into what they hold, a few
// levels down.
std::optional<std::vector<Slice>> slice_tree(git_repository* repo, SplitBase& base, uint64_t target);

// Indices of `slices` in `parts` groups of similar weight.
std::vector<std::vector<size_t>> group_slices(const std::vector<Slice>& slices, size_t parts);

// Literal paths in `parts` groups of similar size; absent when the tree must
// be read whole.
std::optional<std::vector<std::vector<std::string>>> split_tree(git_repository* repo, size_t parts);

// Called, perhaps more than once, as soon as a count cannot rule out that the
// repository has a submodule; empty when nobody asks.
using SubmoduleHint = std::function<void()>;

// `parts` (at least 2) status lists side by side, one on this thread.
[[nodiscard]] std::expected<uint64_t, std::string> count_in_parts(git_repository* repo, std::string_view path,
                                                                  size_t parts);

// The paths HEAD's tree and the index differ in (a submodule among them is
// told to `hint`).
[[nodiscard]] std::expected<std::vector<std::string>, std::string> staged_paths(git_repository* repo,
                                                                                const SubmoduleHint& hint);

// The count when every path outside `unsure` stands in the working tree as
// the index has it: each staged path once, and the working-tree side of the
// `unsure` paths (literal; a folder stands for everything below it) that are
// not staged.
[[nodiscard]] std::expected<uint64_t, std::string> count_beyond_staged(git_repository* repo,
                                                                       const std::vector<std::string>& staged,
                                                                       const std::vector<std::string>& unsure);

// The stat check on up to `parts` threads; absent when this way does not fit
// the tree (then the parts read it). `nothing_staged`: the index is known to
// write HEAD's tree (index_matches_head), so no staged paths are looked for.
std::optional<std::expected<uint64_t, std::string>> count_by_stat(git_repository* repo, size_t parts,
                                                                  const SubmoduleHint& hint, bool nothing_staged);

// Whether HEAD's tree is exactly what the index file writes: then nothing is
// staged, and only the working tree needs comparing. False when HEAD has no
// tree, when an entry is conflicted or only intended to be added, when the
// file cannot be read directly, or when anything differs. `gitlinks` tells
// whether the index holds a submodule entry.
bool index_matches_head(git_repository* repo, bool& gitlinks);
bool index_matches_head(git_repository* repo, const index_file::IndexFile& index, bool& gitlinks);

// What a count learnt of the submodule entries on the way: when the index
// file writes HEAD's tree and every submodule entry's folder is empty (never
// checked out), their paths; none when the count could not tell.
struct GitlinksSeen {
  std::optional<std::vector<std::string>> empty;
};

// The count of git::changed_count, by whichever way suits the tree.
[[nodiscard]] std::expected<uint64_t, std::string> count_changes(git_repository* repo, std::string_view path,
                                                                 size_t max_parts, const SubmoduleHint& hint,
                                                                 GitlinksSeen* seen = nullptr);

}  // namespace git::counting
