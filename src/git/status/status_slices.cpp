// Cutting a working tree into literal paths that together cover every path
// exactly once, so that parts of it can be read or checked apart.
#include <algorithm>
#include <map>

#include "git/status/status.hpp"
#include "git/status/status_count.hpp"

namespace git {

namespace counting {

namespace fs = std::filesystem;

namespace {

// Names that mean exactly themselves as a literal path in every part of
// libgit2's path matching; anything else keeps the tree in one part.
bool plain_name(std::string_view n) {
  if (n.empty() || n == "." || n == "..") return false;
  if (n.front() == ' ' || n.back() == ' ') return false;
  for (char ch : n) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7f || std::string_view("!#*?[]\\\"").find(ch) != std::string_view::npos) return false;
  }
  return true;
}

// The names directly below `dir` ("" for the top) that any status path there
// can start with: from the index, HEAD's tree and the working folder. Absent
// when the folder cannot be split into literal paths without doubt.
std::optional<std::vector<Slice>> children_of(git_repository* repo, git_index* index, git_tree* head_tree,
                                              const fs::path& workdir, const std::string& dir) {
  std::string prefix = dir.empty() ? std::string() : dir + "/";
  std::map<std::string, uint64_t> names;

  if (!dir.empty()) {
    // A file, a submodule or a nested repository at that path is no folder to split.
    size_t at = 0;
    if (git_index_find(&at, index, dir.c_str()) == 0) return std::nullopt;
    std::error_code ec;
    auto st = fs::symlink_status(workdir / dir, ec);
    if (ec || st.type() != fs::file_type::directory) return std::nullopt;
    if (fs::exists(fs::symlink_status(workdir / dir / ".git", ec))) return std::nullopt;
  }

  size_t pos = 0;
  if (git_index_find_prefix(&pos, index, prefix.c_str()) == 0) {
    size_t total = git_index_entrycount(index);
    for (; pos < total; ++pos) {
      const git_index_entry* e = git_index_get_byindex(index, pos);
      std::string_view p = e->path;
      if (!p.starts_with(prefix)) break;
      p.remove_prefix(prefix.size());
      names[std::string(p.substr(0, p.find('/')))]++;
    }
  }

  if (head_tree) {
    Tree sub_owner;
    git_tree* tree = head_tree;
    if (!dir.empty()) {
      git_tree_entry* raw = nullptr;
      int rc = git_tree_entry_bypath(&raw, head_tree, dir.c_str());
      if (rc == 0) {
        TreeEntry entry(raw);
        if (git_tree_entry_type(entry.get()) != GIT_OBJECT_TREE) return std::nullopt;
        git_tree* sub = nullptr;
        if (git_tree_lookup(&sub, repo, git_tree_entry_id(entry.get())) != 0) return std::nullopt;
        sub_owner.reset(sub);
        tree = sub;
      } else if (rc == GIT_ENOTFOUND) {
        tree = nullptr;
      } else {
        return std::nullopt;
      }
    }
    if (tree) {
      for (size_t i = 0, n = git_tree_entrycount(tree); i < n; ++i)
        names.try_emplace(git_tree_entry_name(git_tree_entry_byindex(tree, i)), 0);
    }
  }

  std::error_code ec;
  fs::directory_iterator it(dir.empty() ? workdir : workdir / dir, ec);
  if (ec) return std::nullopt;
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return std::nullopt;
    std::string name = it->path().filename().string();
    if (dir.empty() && name == ".git") continue;
    names.try_emplace(std::move(name), 0);
  }
  if (ec) return std::nullopt;

  std::vector<Slice> out;
  for (auto& [name, weight] : names) {
    if (!plain_name(name)) return std::nullopt;
    out.push_back({prefix + name, weight});
  }
  return out;
}

}  // namespace

std::optional<SplitBase> split_base(git_repository* repo) {
  const char* wd = git_repository_workdir(repo);
  if (!wd) return std::nullopt;
  SplitBase base;
  base.workdir = wd;
  git_index* raw_index = nullptr;
  if (git_repository_index(&raw_index, repo) != 0) return std::nullopt;
  base.index.reset(raw_index);
  // Case-insensitive matching would let one literal path match another's files.
  if (git_index_caps(base.index.get()) & GIT_INDEX_CAPABILITY_IGNORE_CASE) return std::nullopt;
  git_reference* head = nullptr;
  if (git_repository_head(&head, repo) == 0) {
    Reference h(head);
    git_object* tree = nullptr;
    if (git_reference_peel(&tree, h.get(), GIT_OBJECT_TREE) != 0) return std::nullopt;
    base.head_tree.reset(reinterpret_cast<git_tree*>(tree));
  } else if (!git_repository_head_unborn(repo)) {
    return std::nullopt;
  }
  return base;
}

std::optional<std::vector<Slice>> slice_tree(git_repository* repo, SplitBase& base, uint64_t target) {
  auto top = children_of(repo, base.index.get(), base.head_tree.get(), base.workdir, "");
  if (!top) return std::nullopt;
  std::vector<Slice> slices = std::move(*top);
  for (int level = 0; level < 4; ++level) {
    std::vector<Slice> next;
    bool split_any = false;
    for (auto& s : slices) {
      std::optional<std::vector<Slice>> kids;
      if (s.weight > target) kids = children_of(repo, base.index.get(), base.head_tree.get(), base.workdir, s.path);
      if (kids && !kids->empty()) {
        split_any = true;
        for (auto& k : *kids) next.push_back(std::move(k));
      } else {
        next.push_back(std::move(s));
      }
    }
    slices = std::move(next);
    if (!split_any) break;
  }
  return slices;
}

// Indices of `slices` in `parts` groups of similar weight: largest first, each
// into the lightest group.
std::vector<std::vector<size_t>> group_slices(const std::vector<Slice>& slices, size_t parts) {
  std::vector<size_t> order(slices.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return slices[a].weight > slices[b].weight; });
  std::vector<std::vector<size_t>> groups(parts);
  std::vector<uint64_t> load(parts, 0);
  for (size_t i : order) {
    size_t g = static_cast<size_t>(std::min_element(load.begin(), load.end()) - load.begin());
    load[g] += slices[i].weight + 1;
    groups[g].push_back(i);
  }
  return groups;
}

std::optional<std::vector<std::vector<std::string>>> split_tree(git_repository* repo, size_t parts) {
  auto base = split_base(repo);
  if (!base) return std::nullopt;
  uint64_t total = git_index_entrycount(base->index.get());
  auto slices = slice_tree(repo, *base, std::max<uint64_t>(1, total / (parts * 2)));
  if (!slices) return std::nullopt;
  std::vector<std::vector<std::string>> groups;
  for (const auto& g : group_slices(*slices, parts)) {
    std::vector<std::string> paths;
    for (size_t i : g) paths.push_back((*slices)[i].path);
    std::sort(paths.begin(), paths.end());
    groups.push_back(std::move(paths));
  }
  return groups;
}

}  // namespace counting

std::optional<std::vector<std::vector<std::string>>> status_parts(git_repository* repo, size_t parts) {
  if (parts < 1) return std::nullopt;
  return counting::split_tree(repo, parts);
}

}  // namespace git
