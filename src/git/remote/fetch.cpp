/*
 * Runs a fetch through libgit2 and works out what it changed by comparing the remote-tracking
 * references before and after. The steps are: tips before, fetch, host-key decisions, server
 * listing to the thread's listener, tips after, summary. The first tips have to be read before the
 * fetch, which overwrites them. Listing without a fetch shares the remote lookup and the parsing
 * of the advertisement. The overloads taking a path open the repository and hand on to those
 * taking a handle.
 */
#include "git/remote/fetch.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "git/core/branch_list.hpp"
#include "git/core/reference_list.hpp"
#include "git/core/repo.hpp"
#include "git/core/git_error.hpp"
#include "util/json/text.hpp"

namespace git {

namespace {

// One slot per thread: a fetch running on another thread doesn't reach a listener installed here,
// and no lock is needed.
thread_local std::optional<Listener> listener_slot;

// A name with a NUL byte is refused up front, because c_str() would end at the NUL and look up a
// shorter name.
std::expected<Remote, std::string> lookup_remote(git_repository* repo, const std::string& name) {
  git_remote* raw = nullptr;
  int rc = util::has_nul(name) ? GIT_EINVALIDSPEC : git_remote_lookup(&raw, repo, name.c_str());
  if (rc != 0) return std::unexpected(fmt::format("no remote named {}: {}", util::quoted(name), git::git_error(rc)));
  return Remote(raw);
}

}  // namespace

// A moved-from guard has active_ false and restores nothing, so the slot is put back once, by the
// guard that ends up holding the previous listener.
Listening::~Listening() {
  if (active_) listener_slot = std::move(previous_);
}

// The old listener goes into the guard before the slot is overwritten. Nested guards must end in
// reverse order, on the thread that installed them, or a listener already finished comes back.
Listening listening(Listener listener) {
  Listening guard(std::move(listener_slot));
  listener_slot = std::move(listener);
  return guard;
}

void report_listing(git_repository* repo, const std::string& remote, const ServerRefs& refs) {
  if (listener_slot && *listener_slot) (*listener_slot)(repo, remote, refs);
}

// For remote origin, refs/remotes/origin/main is keyed as origin/main. The slash closing the
// prefix keeps a remote called origin2 out. Names that aren't valid UTF-8 are skipped, while a
// reference that can't be read fails the whole listing.
std::expected<Tips, std::string> remote_tips(git_repository* repo, const std::string& remote) {
  const std::string prefix = "refs/remotes/" + remote + "/";
  auto refs = list_references(repo);
  if (!refs) return std::unexpected(git::git_error(refs.error()));
  Tips tips;
  for (auto& step : *refs) {
    if (!step) return std::unexpected(git::git_error(step.error()));
    const Reference& ref = *step;
    const char* name = git_reference_name(ref.get());
    if (!name || !util::valid_utf8(name) || !std::string_view(name).starts_with(prefix)) continue;
    const char* shorthand = git_reference_shorthand(ref.get());
    if (!shorthand || !util::valid_utf8(shorthand)) continue;
    const git_oid* id = git_reference_target(ref.get());
    if (!id) continue;  // symbolic, such as the remote's HEAD
    tips.emplace(shorthand, oid_hex(*id));
  }
  return tips;
}

ServerRefs server_refs(const git_remote_head* const* heads, size_t count) {
  ServerRefs out;
  for (size_t i = 0; i < count; ++i) {
    std::string_view name = heads[i]->name ? heads[i]->name : "";
    const std::string id = oid_hex(heads[i]->oid);
    if (name.starts_with("refs/heads/")) {
      out.branches.emplace_back(name.substr(11));
    } else if (name.starts_with("refs/tags/")) {
      // An annotated tag is advertised twice: v1 with the tag object's id, and v1^{} with the
      // commit's. The peeled entry replaces whatever is there and the plain one only fills a gap,
      // so the commit's id wins in either order.
      std::string rest(name.substr(10));
      if (rest.size() > 2 && rest.ends_with("^{}")) {
        out.tags.insert_or_assign(rest.substr(0, rest.size() - 3), id);
      } else {
        out.tags.try_emplace(rest, id);
      }
    }
  }
  std::sort(out.branches.begin(), out.branches.end());
  return out;
}

std::expected<FetchSummary, std::string> summarize_fetch(git_repository* repo, const Tips& before, const Tips& after) {
  FetchSummary s;
  for (const auto& [name, id] : after) {
    auto it = before.find(name);
    if (it == before.end())
      s.new_refs.push_back(name);
    else if (it->second != id)
      s.updated_refs.push_back(name);
  }
  for (const auto& [name, id] : before)
    if (!after.contains(name)) s.deleted_refs.push_back(name);
  // Deletions bring no commits, so the walk is skipped when nothing is new or moved.
  if (s.new_refs.empty() && s.updated_refs.empty()) return s;

  git_revwalk* raw = nullptr;
  if (int rc = git_revwalk_new(&raw, repo); rc != 0) return std::unexpected(git::git_error(rc));
  Revwalk walk(raw);
  auto oid_of = [](const std::string& hex) {
    git_oid id;
    git_oid_fromstr(&id, hex.c_str());
    return id;
  };
  // Counts commits reachable from the new tips but from neither the old tips nor a local branch.
  // If origin/main goes from C1 to C3 while local main is at C2, only C3 counts.
  for (const auto& [name, hex] : after) {
    git_oid id = oid_of(hex);
    if (int rc = git_revwalk_push(walk.get(), &id); rc != 0) return std::unexpected(git::git_error(rc));
  }
  for (const auto& [name, hex] : before) {
    git_oid id = oid_of(hex);
    if (int rc = git_revwalk_hide(walk.get(), &id); rc != 0) return std::unexpected(git::git_error(rc));
  }
  auto branches = list_branches(repo, GIT_BRANCH_LOCAL);
  if (!branches) return std::unexpected(git::git_error(branches.error()));
  for (auto& step : *branches) {
    if (!step) return std::unexpected(git::git_error(step.error()));
    const git_oid* id = git_reference_target(step->ref.get());
    if (!id) continue;
    if (int hide = git_revwalk_hide(walk.get(), id); hide != 0) return std::unexpected(git::git_error(hide));
  }
  // An entry the walk cannot produce (a commit it cannot read) is skipped and
  // not counted; a walk that keeps failing without moving on is given up.
  git_oid next;
  // A success resets the counter, so scattered failures don't end the walk; 100 in a row do, and
  // the count so far stands.
  for (int failures_in_a_row = 0; failures_in_a_row < 100;) {
    int rc = git_revwalk_next(&next, walk.get());
    if (rc == GIT_ITEROVER) break;
    if (rc == 0) {
      ++s.new_commits;
      failures_in_a_row = 0;
    } else {
      ++failures_in_a_row;
    }
  }
  return s;
}

std::expected<std::pair<RepoSnapshot, FetchSummary>, std::string> fetch_remote(const std::string& repo_path,
                                                                               const std::string& remote,
                                                                               const RemoteAccess& access) {
  auto repo = open_repo(repo_path);
  if (!repo) return std::unexpected(repo.error());
  auto summary = fetch_remote(repo->get(), remote, access);
  if (!summary) return std::unexpected(summary.error());
  auto snap = snapshot(repo->get(), repo_path, nullptr);
  if (!snap) return std::unexpected(snap.error());
  return std::pair{std::move(*snap), std::move(*summary)};
}

std::expected<FetchSummary, std::string> fetch_remote(git_repository* repo, const std::string& remote,
                                                      const RemoteAccess& access) {
  auto before = remote_tips(repo, remote);
  if (!before) return std::unexpected(before.error());
  auto found = lookup_remote(repo, remote);
  if (!found) return std::unexpected(found.error());

  auto [callbacks, cell] = auth_callbacks(access);
  git_fetch_options opts;
  git_fetch_options_init(&opts, GIT_FETCH_OPTIONS_VERSION);
  opts.callbacks = callbacks.raw();
  int rc = git_remote_fetch(found->get(), nullptr, &opts, nullptr);
  // Built right after the call, since a later libgit2 call could replace the thread's last error.
  std::string error = rc != 0 ? callbacks.error_text(rc) : std::string();
  // known_hosts must not be null here, whatever the outcome of the fetch.
  take_decisions(cell, *access.known_hosts);
  if (rc != 0) return std::unexpected("fetch failed: " + error);

  // libgit2 keeps the advertised list on the remote after the fetch has disconnected, so no second
  // connection is made. A failed or empty listing isn't reported and doesn't fail the fetch.
  const git_remote_head** heads = nullptr;
  size_t count = 0;
  if (git_remote_ls(&heads, &count, found->get()) == 0 && count > 0)
    report_listing(repo, remote, server_refs(heads, count));

  auto after = remote_tips(repo, remote);
  if (!after) return std::unexpected(after.error());
  return summarize_fetch(repo, *before, *after);
}

std::expected<ServerRefs, std::string> list_remote_refs(const std::string& repo_path, const std::string& remote,
                                                        const RemoteAccess& access) {
  auto repo = open_repo(repo_path);
  if (!repo) return std::unexpected(repo.error());
  return list_remote_refs(repo->get(), remote, access);
}

std::expected<ServerRefs, std::string> list_remote_refs(git_repository* repo, const std::string& remote,
                                                        const RemoteAccess& access) {
  auto found = lookup_remote(repo, remote);
  if (!found) return std::unexpected(found.error());

  auto [callbacks, cell] = auth_callbacks(access);
  std::expected<ServerRefs, std::string> result;
  int rc = git_remote_connect(found->get(), GIT_DIRECTION_FETCH, &callbacks.raw(), nullptr, nullptr);
  if (rc != 0) {
    result = std::unexpected(fmt::format("could not reach {}: {}", remote, callbacks.error_text(rc)));
  } else {
    const git_remote_head** heads = nullptr;
    size_t count = 0;
    if (int ls = git_remote_ls(&heads, &count, found->get()); ls != 0)
      result = std::unexpected(git::git_error(ls));
    else
      result = server_refs(heads, count);
    git_remote_disconnect(found->get());
  }
  // Also reached when the connection failed, so decisions made while connecting are kept.
  take_decisions(cell, *access.known_hosts);
  return result;
}

}  // namespace git
