/*
 * Decides whether a push may go ahead as far as Git LFS is concerned, and uploads the objects it
 * needs first. It walks the commits the remote isn't known to have, gathering changed paths and
 * LFS pointers. The paths are checked against other people's locks, then the pointers' objects are
 * uploaded through the same client. A refusal at either point comes back as an error text for the
 * user, so this has to finish before any reference is sent.
 */
#include "lfs/actions/before_push.hpp"

#include <algorithm>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include <fmt/format.h>

#include "git/core/handle.hpp"
#include "git/core/reference_list.hpp"
#include "lfs/endpoint.hpp"
#include "lfs/locks/locks.hpp"
#include "lfs/store/store.hpp"
#include "lfs/transfer/transfer.hpp"
#include "git/core/git_error.hpp"
#include "util/json/text.hpp"

namespace lfs {

namespace {

using git::Owned;

// Gives paths the forward slashes and valid UTF-8 that lock paths are compared in, so "art\a.psd"
// becomes "art/a.psd".
std::string repo_path_text(const char* path) {
  std::string s = util::lossy_utf8(path);
  std::replace(s.begin(), s.end(), '\\', '/');
  return s;
}

}  // namespace

std::expected<Pushed, std::string> pushed(git_repository* repo, std::string_view remote, const git_oid& commit) {
  auto fail = [](int rc) { return std::unexpected(git::git_error(rc)); };
  git_revwalk* wraw = nullptr;
  if (int rc = git_revwalk_new(&wraw, repo); rc != 0) return fail(rc);
  Owned<git_revwalk, git_revwalk_free> walk(wraw);
  // Starts at the commit to be pushed; the hides below cut off what the remote already has. If its
  // tracking branch is at this very commit, the walk yields nothing.
  if (int rc = git_revwalk_push(walk.get(), &commit); rc != 0) return fail(rc);
  {
    const std::string glob = "refs/remotes/" + std::string(remote) + "/*";
    if (util::has_nul(glob)) return std::unexpected(std::string("a remote name must not hold a NUL byte"));
    auto refs = git::list_references(repo, glob.c_str());
    if (!refs) return fail(refs.error());
    for (auto& step : *refs) {
      if (!step) continue;  // unreadable: skipped
      const git_oid* id = git_reference_target(step->get());
      if (!id) continue;  // symbolic, such as the remote's HEAD
      if (int hide = git_revwalk_hide(walk.get(), id); hide != 0) return fail(hide);
    }
  }
  git_odb* oraw = nullptr;
  if (int rc = git_repository_odb(&oraw, repo); rc != 0) return fail(rc);
  Owned<git_odb, git_odb_free> odb(oraw);

  Pushed out;
  std::set<std::string> changed;
  std::set<std::string> oids;
  git_oid id;
  for (;;) {
    int rc = git_revwalk_next(&id, walk.get());
    if (rc == GIT_ITEROVER) break;
    if (rc != 0) return fail(rc);
    git_commit* craw = nullptr;
    if (int c = git_commit_lookup(&craw, repo, &id); c != 0) return fail(c);
    Owned<git_commit, git_commit_free> cmt(craw);
    git_tree* traw = nullptr;
    if (int t = git_commit_tree(&traw, cmt.get()); t != 0) return fail(t);
    Owned<git_tree, git_tree_free> tree(traw);
    // Stays null for a root commit, and the diff against no tree then reports each of its files as
    // added.
    Owned<git_tree, git_tree_free> parent_tree;
    if (git_commit_parentcount(cmt.get()) > 0) {
      git_commit* praw = nullptr;
      // A merge is compared with its first parent only. Commits from its other parents are visited
      // on their own unless the remote has them.
      if (int p = git_commit_parent(&praw, cmt.get(), 0); p != 0) return fail(p);
      Owned<git_commit, git_commit_free> parent(praw);
      git_tree* ptraw = nullptr;
      if (int pt = git_commit_tree(&ptraw, parent.get()); pt != 0) return fail(pt);
      parent_tree.reset(ptraw);
    }
    git_diff* draw = nullptr;
    if (int d = git_diff_tree_to_tree(&draw, repo, parent_tree.get(), tree.get(), nullptr); d != 0) return fail(d);
    Owned<git_diff, git_diff_free> diff(draw);
    for (size_t i = 0; i < git_diff_num_deltas(diff.get()); ++i) {
      const git_diff_delta* delta = git_diff_get_delta(diff.get(), i);
      if (!delta) continue;
      // Both sides count, as a lock also covers a file being deleted. An added file has only a new
      // side and a deleted one only an old side. A rename arrives as a deletion plus an addition,
      // so both names are noted.
      if (delta->old_file.path && (delta->old_file.flags & GIT_DIFF_FLAG_EXISTS))
        changed.insert(repo_path_text(delta->old_file.path));
      if (delta->new_file.path && (delta->new_file.flags & GIT_DIFF_FLAG_EXISTS))
        changed.insert(repo_path_text(delta->new_file.path));
      const git_diff_file& side = delta->new_file;
      // Only content the commit brings in can need an upload. A deletion has a zero id here, and a
      // submodule entry names a commit instead of a blob.
      if (!side.path || git_oid_is_zero(&side.id) || side.mode == GIT_FILEMODE_COMMIT) continue;
      auto pointer = pointer::in_blob(repo, odb.get(), side.id);
      // Each object is listed once, under the first path met. The same content at "a.bin" and
      // "b.bin" gives one upload.
      if (!pointer || !oids.insert(pointer->oid).second) continue;
      out.objects.emplace_back(repo_path_text(side.path), std::move(*pointer));
    }
  }
  // Copied from a set, so the list is sorted and free of duplicates. The binary search in
  // others_locks depends on that order.
  out.changed.assign(changed.begin(), changed.end());
  return out;
}

namespace {

std::string not_uploaded(std::string_view why) {
  return fmt::format("LFS objects not uploaded: {}. Nothing was pushed.", why);
}

// Keeps the message short: five names a to e give "a, b, c and 2 more", while three are listed in
// full.
std::string first_three(const std::vector<std::string>& names) {
  std::string out;
  for (size_t i = 0; i < names.size() && i < 3; ++i) out += (i ? ", " : "") + names[i];
  if (names.size() > 3) out += fmt::format(" and {} more", names.size() - 3);
  return out;
}

// The refusal when other people hold locks on changed paths. A server that
// cannot or does not verify locks gets no check; a verified list is cached
// whether or not it refuses.
std::optional<std::string> others_locks(git_repository* repo, transfer::Client& client,
                                        const std::optional<std::string>& ref, const std::vector<std::string>& changed,
                                        SignInSettings& settings) {
  auto verified = locks::verify(client, ref, settings);
  if (!verified || !*verified) return std::nullopt;
  std::vector<std::string> held;
  for (const auto& lock : **verified)
    if (!lock.mine && std::binary_search(changed.begin(), changed.end(), lock.path))
      held.push_back(fmt::format("{} (by {})", lock.path, lock.owner));
  // Must follow the loop above, since it moves the verified list away; the texts in held are
  // copies.
  locks::remember(repo, std::move(**verified));
  if (held.empty()) return std::nullopt;
  const char* who =
      held.size() == 1 ? "A file it changes is locked by someone else" : "Files it changes are locked by others";
  return fmt::format("{}: {}. Ask them to unlock it, or force the unlock from Locks. Nothing was pushed.", who,
                     first_three(held));
}

}  // namespace

// True means objects were uploaded, false that there was nothing to upload, and an error that the
// push must not go on.
std::expected<bool, std::string> before_push(git_repository* repo, std::string_view remote, std::string_view reference,
                                             const git_oid& commit, SignInSettings& settings,
                                             const Progress& progress) {
  auto carried = pushed(repo, remote, commit);
  if (!carried) return std::unexpected(carried.error());

  // Paths that can't be locked and no objects mean no reason to contact a server, so a plain push
  // ends at the next return without resolving an endpoint.
  const bool locks_matter = std::any_of(carried->changed.begin(), carried->changed.end(),
                                        [&](const std::string& path) { return locks::lockable(repo, path); });
  if (!locks_matter && carried->objects.empty()) return false;

  auto endpoint = endpoint::resolve(repo, remote);
  if (!endpoint) return std::unexpected(not_uploaded(endpoint.error()));
  const auto* server = std::get_if<endpoint::Endpoint::Server>(&endpoint->kind);
  const std::optional<std::string> ref{std::string(reference)};
  // One client for the lock check and the upload, so a sign-in is reused.
  std::optional<transfer::Client> client;
  // Only a server endpoint can verify locks. Any other kind skips the check and uploads through
  // transfer::run below.
  if (server) {
    client.emplace(server->href, server->ssh);
    if (auto refused = others_locks(repo, *client, ref, carried->changed, settings)) return std::unexpected(*refused);
  }

  // Comes after the lock check, because a change with no objects, such as deleting a locked file,
  // must still be refused.
  if (carried->objects.empty()) return false;
  std::vector<transfer::Item> items;
  items.reserve(carried->objects.size());
  for (const auto& [path, p] : carried->objects) items.push_back(transfer::Item{path, p.oid, p.size});
  const std::filesystem::path root = store::root(repo);
  auto moved = client ? client->transfer(transfer::Operation::upload, ref, items, root, settings, progress)
                      : transfer::run(*endpoint, transfer::Operation::upload, ref, items, root, settings, progress);
  if (!moved) {
    // Final full stops are dropped because not_uploaded adds its own: "Timed out." would otherwise
    // read "Timed out.. Nothing was pushed."
    std::string why = moved.error();
    while (!why.empty() && why.back() == '.') why.pop_back();
    return std::unexpected(not_uploaded(why));
  }
  // The transfer can succeed and still list objects found on neither side. Pushing then would
  // publish pointers whose content nobody could download, so the push is refused.
  if (!moved->missing.empty())
    return std::unexpected(fmt::format(
        "LFS objects not uploaded: {} aren't in this repository's LFS store, nor on the server (their content was "
        "never downloaded here). Nothing was pushed.",
        first_three(moved->missing)));
  return true;
}

}  // namespace lfs
