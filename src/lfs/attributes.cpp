/*
 * Tells whether a caller's test accepts an attribute text that belongs to a commit. The common Git
 * folder's info/attributes is tried first, and a hit there spares the tree walk. Otherwise tree
 * entries go to a callback that shares one Walk record with the caller and ends the walk at the
 * first accepted text. Library failures and unreadable blobs count as no match.
 */
#include "lfs/attributes.hpp"

#include <filesystem>

#include "fsutil/fsutil.hpp"
#include "git/handle.hpp"
#include "util/text.hpp"

namespace lfs {

namespace {

// Attribute files are small; a bigger one is not read.
constexpr uint64_t kAttributesLimit = 16ull << 20;

struct Walk {
  git_repository* repo;
  const AttributesTest* accepts;
  bool said = false;
};

int visit(const char*, const git_tree_entry* entry, void* payload) {
  auto* walk = static_cast<Walk*>(payload);
  const char* name = git_tree_entry_name(entry);
  if (!name || std::string_view(name) != ".gitattributes") return 0;
  const git_filemode_t mode = git_tree_entry_filemode(entry);
  if (mode != GIT_FILEMODE_BLOB && mode != GIT_FILEMODE_BLOB_EXECUTABLE) return 0;
  git_blob* raw = nullptr;
  if (git_blob_lookup(&raw, walk->repo, git_tree_entry_id(entry)) != 0) return 0;
  git::Blob blob(raw);
  std::string_view text(static_cast<const char*>(git_blob_rawcontent(blob.get())),
                        static_cast<size_t>(git_blob_rawsize(blob.get())));
  if (util::valid_utf8(text) && (*walk->accepts)(text)) {
    walk->said = true;
    return -1;  // ends the walk
  }
  return 0;
}

}  // namespace

bool attributes_say(git_repository* repo, const git_oid& commit, const AttributesTest& accepts) {
  if (const char* common = git_repository_commondir(repo)) {
    auto text = fsutil::read_regular(std::filesystem::path(common) / "info" / "attributes", kAttributesLimit);
    if (text && accepts(*text)) return true;
  }
  git_commit* c_raw = nullptr;
  if (git_commit_lookup(&c_raw, repo, &commit) != 0) return false;
  git::Commit c(c_raw);
  git_tree* t_raw = nullptr;
  if (git_commit_tree(&t_raw, c.get()) != 0) return false;
  git::Tree tree(t_raw);
  Walk walk{repo, &accepts};
  // The return value can't tell a match from a failure, as both are nonzero, so `said` alone
  // carries the answer.
  git_tree_walk(tree.get(), GIT_TREEWALK_PRE, visit, &walk);
  return walk.said;
}

}  // namespace lfs
