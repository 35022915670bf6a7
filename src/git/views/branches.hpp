#pragma once
// The branch and tag tables of the refs panel: every local branch and tag set
// against every remote, from local references and the stored server checks
// alone (no network).
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "git/core/handle.hpp"
#include "git/views/remote_checks.hpp"
#include "util/json/json.hpp"

namespace git {

// Remote name → its stored check; null when the repository has none.
using StoredChecks = const std::map<std::string, RemoteCheck>*;

struct RemoteInfo {
  std::string name;
  std::optional<std::string> default_branch;
  std::optional<int64_t> checked_at;
  bool operator==(const RemoteInfo&) const = default;
};

enum class UpstreamState { none, tracked, gone, remote_missing };
enum class CellState { tracked, gone, namesake, present, none };
enum class TagState { same, missing, different, unchecked };

std::string_view state_text(UpstreamState s);
std::string_view state_text(CellState s);
std::string_view state_text(TagState s);

struct RemoteCell {
  CellState state = CellState::none;
  std::optional<std::string> ref_name;
  bool deleted_on_server = false;
  uint64_t ahead = 0;
  uint64_t behind = 0;
  bool operator==(const RemoteCell&) const = default;
};

struct LocalSide {
  bool is_head = false;
  std::optional<std::string> upstream;
  UpstreamState upstream_state = UpstreamState::none;
  uint64_t ahead = 0;
  uint64_t behind = 0;
  std::optional<uint64_t> unpublished;
  std::vector<std::string> held_by;
  std::optional<std::string> worktree;
  bool operator==(const LocalSide&) const = default;
};

struct BranchRow {
  std::string name;
  std::optional<LocalSide> local;  // none for remote-only rows
  std::vector<RemoteCell> cells;
  std::optional<std::string> contained_in;
  std::optional<std::string> base;
  uint64_t not_in_base = 0;
  bool operator==(const BranchRow&) const = default;
};

struct TagCell {
  TagState state = TagState::unchecked;
  std::optional<std::string> server_commit;  // only for "different"
  bool operator==(const TagCell&) const = default;
};

struct TagRow {
  std::string name;
  std::string commit;
  std::vector<TagCell> cells;
  bool operator==(const TagRow&) const = default;
};

json::Json to_json(const RemoteInfo& r);
json::Json to_json(const RemoteCell& c);
json::Json to_json(const LocalSide& l);
json::Json to_json(const BranchRow& r);
json::Json to_json(const TagCell& c);
json::Json to_json(const TagRow& r);

struct BranchTable {
  std::vector<RemoteInfo> remotes;
  std::vector<BranchRow> rows;
};

// Fails only with the Git library's error text (listing remotes or branches,
// the configuration, a revision walk); never with a partial table.
[[nodiscard]] std::expected<BranchTable, std::string> branch_rows(git_repository* repo, StoredChecks checks);
class ReachCounter;
struct BranchSteps;
// What a caller that lists the branches itself shares with the table: the
// counter its walks use, the branches as it read them and the upstreams that
// some local branch tracks (git_branch_upstream of each local branch).
struct RowInputs {
  ReachCounter& counter;
  const BranchSteps& branches;
  const std::unordered_set<std::string>& tracked_upstreams;
};
// The same from what the caller already read.
[[nodiscard]] std::expected<BranchTable, std::string> branch_rows(git_repository* repo, StoredChecks checks,
                                                                  const RowInputs& in);

// What a tag reference held when the tags were listed: its target and what
// packed-refs records it peels to (zero when nothing), by tag name.
struct TagTarget {
  git_oid target{};
  git_oid peeled{};
};
using TagTargets = std::unordered_map<std::string, TagTarget>;

// One row per tag that leads to a commit, in the order of `tag_names`. With a
// counter, a tag whose commit its commit-graph holds is answered from the
// references (what packed-refs records it peels to) without reading the tag;
// `known` holds those references as read already (a tag it lacks is looked up).
std::vector<TagRow> tag_rows(git_repository* repo, const std::vector<std::string>& tag_names,
                             const std::vector<RemoteInfo>& remotes, StoredChecks checks,
                             ReachCounter* counter = nullptr, const TagTargets* known = nullptr);

// The remote's default branch as "{remote}/{branch}", from its HEAD reference,
// else its main, else its master.
std::optional<std::string> remote_default(git_repository* repo, std::string_view remote);

}  // namespace git
