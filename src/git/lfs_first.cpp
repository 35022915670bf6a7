#include <fmt/format.h>

#include <fstream>
#include <sstream>

#include "git/push.hpp"
#include "git/repo.hpp"

namespace git {

namespace {

bool says_lfs(std::string_view text) { return text.find("filter=lfs") != std::string_view::npos; }

struct TreeScan {
  git_repository* repo;
  bool found = false;
};

int scan_entry(const char* /*root*/, const git_tree_entry* entry, void* payload) {
  auto& scan = *static_cast<TreeScan*>(payload);
  if (git_tree_entry_type(entry) != GIT_OBJECT_BLOB || std::string_view(git_tree_entry_name(entry)) != ".gitattributes")
    return 0;
  git_blob* raw = nullptr;
  if (git_blob_lookup(&raw, scan.repo, git_tree_entry_id(entry)) != 0) return 0;
  Blob blob(raw);
  std::string_view text(static_cast<const char*>(git_blob_rawcontent(blob.get())),
                        static_cast<size_t>(git_blob_rawsize(blob.get())));
  if (says_lfs(text)) {
    scan.found = true;
    return 1;  // stops the walk
  }
  return 0;
}

// Whether the repository's info/attributes or a .gitattributes file of the
// commit's tree marks files for Git LFS.
bool marks_lfs_files(git_repository* repo, const git_oid& commit) {
  std::filesystem::path info = std::filesystem::path(git_repository_commondir(repo)) / "info" / "attributes";
  if (std::ifstream in(info); in) {
    std::stringstream text;
    text << in.rdbuf();
    if (says_lfs(text.str())) return true;
  }
  git_commit* craw = nullptr;
  if (git_commit_lookup(&craw, repo, &commit) != 0) return false;
  Commit c(craw);
  git_tree* traw = nullptr;
  if (git_commit_tree(&traw, c.get()) != 0) return false;
  Tree tree(traw);
  TreeScan scan{repo};
  git_tree_walk(tree.get(), GIT_TREEWALK_PRE, scan_entry, &scan);
  return scan.found;
}

}  // namespace

std::expected<std::optional<std::string>, std::string> lfs_first(
    git_repository* repo, std::string_view /*remote*/, std::string_view /*reference*/,
    std::string_view /*short_name*/, const git_oid& commit, const std::optional<std::filesystem::path>& /*ssh_key_path*/,
    bool /*use_agent*/, hostkeys::KnownHosts& /*known_hosts*/, const AskPassphrase& /*ask_passphrase*/,
    const AskTrust& /*ask_trust*/) {
  if (!marks_lfs_files(repo, commit)) return std::nullopt;
  // PENDING: the lock check and the upload of LFS objects join here once the
  // LFS transfer client is in; until then the push goes on unchanged.
  return std::nullopt;
}

}  // namespace git
