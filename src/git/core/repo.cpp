/*
 * Wraps libgit2 calls for opening a repository, reading HEAD, finding commits and walking branch
 * and tag tips, and formats ids, names and counts as text. Raw pointers handed out by the library
 * go into owning handles or are freed on the spot, so early returns release them. Failures come
 * back as text in std::expected, except in head_at, which opens the repository itself and reduces
 * a failure to an empty optional. The other repository helpers borrow a handle that the caller
 * keeps open.
 */
#include "git/core/repo.hpp"

#include <git2/sys/errors.h>

#include <fmt/format.h>

#include <cstring>

#include "git/core/attach.hpp"
#include "git/core/reference_list.hpp"
#include "git/core/git_error.hpp"
#include "util/json/text.hpp"

namespace git {

std::expected<Repo, std::string> open_repo(std::string_view path) {
  if (path.empty()) return std::unexpected(std::string("path must not be empty"));
  auto repo = open_exact(std::filesystem::path(std::string(path)));
  if (!repo) return std::unexpected(fmt::format("could not open {}: {}", util::quoted(path), repo.error()));
  return repo;
}

std::expected<Head, std::string> head_of(git_repository* repo) {
  git_reference* raw = nullptr;
  if (git_repository_head(&raw, repo) != 0) return std::unexpected(std::string("this repository has no commits yet"));
  Reference ref(raw);
  std::optional<std::string> branch;
  // A detached HEAD resolves to a reference outside refs/heads/, so branch stays empty. For
  // refs/heads/fix/a the shorthand is "fix/a".
  if (std::string_view(git_reference_name(ref.get())).starts_with("refs/heads/")) {
    const char* s = git_reference_shorthand(ref.get());
    if (s && util::valid_utf8(s)) branch = s;
  }
  git_object* obj = nullptr;
  // The peel yields a new object that the caller owns; asking for GIT_OBJECT_COMMIT is what makes
  // the cast below valid.
  int rc = git_reference_peel(&obj, ref.get(), GIT_OBJECT_COMMIT);
  if (rc != 0) return std::unexpected(git::git_error(rc));
  return Head{Commit(reinterpret_cast<git_commit*>(obj)), branch};
}

std::expected<void, std::string> head_readable(git_repository* repo) {
  git_reference* raw = nullptr;
  if (int rc = git_repository_head(&raw, repo); rc != 0) {
    if (rc == GIT_EUNBORNBRANCH) {
      // The failed call left its message in the library's thread-local error; clearing it keeps a
      // later reader from reporting it.
      git_error_clear();
      return {};
    }
    return git::lib_error(rc);
  }
  Reference ref(raw);
  git_object* obj = nullptr;
  if (int rc = git_reference_peel(&obj, ref.get(), GIT_OBJECT_COMMIT); rc != 0) return git::lib_error(rc);
  git_object_free(obj);
  return {};
}

std::optional<git_oid> head_at(std::string_view path) {
  auto repo = open_repo(path);
  if (!repo) return std::nullopt;
  git_reference* raw = nullptr;
  if (git_repository_head(&raw, repo->get()) != 0) return std::nullopt;
  Reference ref(raw);
  // The id points into ref, so it is returned by value before ref is released. Nothing is peeled
  // here, so the commit object itself is not checked.
  const git_oid* id = git_reference_target(ref.get());
  if (!id) return std::nullopt;
  return *id;
}

std::string oid_hex(const git_oid& id) {
  // One byte more than the longest hex id, for the terminating NUL that git_oid_tostr writes.
  char buf[GIT_OID_MAX_HEXSIZE + 1];
  git_oid_tostr(buf, sizeof buf, &id);
  return buf;
}

std::string short12(const git_oid& id) { return oid_hex(id).substr(0, 12); }
std::string short7(const git_oid& id) { return oid_hex(id).substr(0, 7); }

std::expected<std::string, std::string> ref_name(std::string_view kind, std::string_view name) {
  std::string trimmed(util::trim(name));
  if (trimmed.empty()) return std::unexpected(fmt::format("a {} name must not be empty", kind));
  auto invalid = [&] { return std::unexpected(fmt::format("not a valid {} name: {}", kind, trimmed)); };
  // Once prefixed, as in refs/heads/-x, a leading '-' or a lone "@" no longer stands out to the
  // library's check, so both are refused first. A NUL would end c_str() early and leave the rest
  // unchecked.
  if (trimmed[0] == '-' || trimmed == "@" || util::has_nul(trimmed)) return invalid();
  std::string full = (kind == "branch" ? "refs/heads/" : "refs/tags/") + trimmed;
  int valid = 0;
  if (git_reference_name_is_valid(&valid, full.c_str()) != 0 || !valid) return invalid();
  return trimmed;
}

std::string plural(uint64_t count, std::string_view word) {
  if (count == 1) return fmt::format("1 {}", word);
  return fmt::format("{} {}s", count, word);
}

std::string files_named(std::string_view first, size_t count) {
  // The name is used only for a single file; a count of 0 gives "0 files".
  if (count == 1) return std::string(first);
  return fmt::format("{} files", count);
}

std::expected<std::string, std::string> require_workdir(git_repository* repo) {
  const char* wd = git_repository_workdir(repo);
  if (!wd) return std::unexpected(std::string("a bare repository has no working tree"));
  return std::string(wd);
}

std::expected<Commit, std::string> find_commit_by_id(git_repository* repo, std::string_view id) {
  auto none = [] { return std::unexpected(std::string("no such commit")); };
  // Accepting only hex digits keeps revision syntax such as HEAD~1 away from git_revparse_single,
  // which would resolve it.
  if (id.size() < 4) return none();
  for (char c : id)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return none();
  std::string s(id);
  git_object* obj = nullptr;
  if (git_revparse_single(&obj, repo, s.c_str()) != 0) return none();
  Object o(obj);
  git_object* peeled = nullptr;
  // The id may name an annotated tag, which peels to its commit; a tree or blob cannot and ends as
  // "no such commit".
  if (git_object_peel(&peeled, o.get(), GIT_OBJECT_COMMIT) != 0) return none();
  return Commit(reinterpret_cast<git_commit*>(peeled));
}

std::expected<void, std::string> for_each_tip(
    git_repository* repo, const std::function<std::expected<void, std::string>(git_reference*, git_commit*)>& f) {
  auto refs = list_references(repo);
  if (!refs) return std::unexpected(git::git_error(refs.error()));
  for (auto& step : *refs) {
    if (!step) return std::unexpected(git::git_error(step.error()));
    const Reference& r = *step;
    if (!git_reference_is_branch(r.get()) && !git_reference_is_remote(r.get()) && !git_reference_is_tag(r.get()))
      continue;
    git_object* obj = nullptr;
    if (git_reference_peel(&obj, r.get(), GIT_OBJECT_COMMIT) != 0) continue;
    Commit c(reinterpret_cast<git_commit*>(obj));
    // The callback borrows both pointers: c is released when this iteration ends, so f must copy
    // what it wants to keep.
    if (auto done = f(r.get(), c.get()); !done) return done;
  }
  return {};
}

std::string utf8_or_empty(const char* s) {
  if (!s) return {};
  return util::valid_utf8(s) ? std::string(s) : std::string();
}

size_t OidHash::operator()(const git_oid& id) const noexcept {
  // The id is already a hash: its first bytes spread well.
  size_t h = 0;
  // memcpy avoids an unaligned read of the id's bytes. The value depends on the machine's byte
  // order, so it suits containers in memory, not stored data.
  std::memcpy(&h, id.id, sizeof h);
  return h;
}

bool OidEqual::operator()(const git_oid& a, const git_oid& b) const noexcept { return git_oid_equal(&a, &b) != 0; }

}  // namespace git
