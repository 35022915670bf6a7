#include "git/remote/submodule_update.hpp"

#include <fmt/format.h>

#include <git2/sys/errors.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "fsutil/fsutil.hpp"
#include "git/core/attach.hpp"
#include "git/core/read_guard.hpp"
#include "git/core/repo.hpp"
#include "git/views/submodules.hpp"
#include "git/core/git_error.hpp"
#include "util/json/text.hpp"

namespace git {

namespace {

const SubmoduleInfo* entry_at(const std::vector<SubmoduleInfo>& list, const std::string& path) {
  for (const auto& s : list)
    if (s.path == path) return &s;
  return nullptr;
}

std::set<std::string> choose(const SubmoduleSelection& selection, const std::vector<SubmoduleInfo>& current) {
  std::set<std::string> chosen;
  if (const auto* follow = std::get_if<SubmoduleSelection::FollowMoved>(&selection.which)) {
    for (const auto& now : current) {
      if (now.state != "moved") continue;
      const SubmoduleInfo* was = entry_at(follow->before, now.path);
      if (was && was->state == "in_sync" && was->checked_out == now.checked_out && was->recorded != now.recorded)
        chosen.insert(now.path);
    }
    return chosen;
  }
  const auto& paths = std::get<SubmoduleSelection::Paths>(selection.which).paths;
  if (!paths.empty()) return {paths.begin(), paths.end()};
  for (const auto& now : current) {
    if (now.state == "moved" || now.state == "not_set_up" ||
        (now.state == "changed" && now.checked_out != now.recorded))
      chosen.insert(now.path);
  }
  return chosen;
}

namespace fs = std::filesystem;

// "/a/b/" and "/a/b" as one folder.
fs::path folder_of(const char* text) {
  fs::path p = fs::path(text ? text : "").lexically_normal();
  return p.has_filename() ? p : p.parent_path();
}

// Where a submodule clone makes its Git folder ("modules/NAME" below the
// common Git folder), as far as it was missing before the clone.
struct CloneInto {
  git_submodule* sm = nullptr;
  std::vector<std::pair<fs::path, std::string>> missing;  // base, "modules/NAME"
  std::optional<std::pair<fs::path, std::string>> made;
};

int make_submodule_repo(git_repository** out, const char*, int, void* payload) {
  auto* into = static_cast<CloneInto*>(payload);
  int rc = git_submodule_repo_init(out, into->sm, 1);
  if (rc != 0) return rc;
  const fs::path made = folder_of(git_repository_path(*out));
  for (const auto& [base, rel] : into->missing)
    if (base / rel == made) into->made = {base, rel};
  return 0;
}

// The Git folder made for a submodule has its "origin" already.
int origin_of(git_remote** out, git_repository* repo, const char* name, const char* url, void*) {
  if (git_remote_lookup(out, repo, name) == 0) return 0;
  return git_remote_create(out, repo, name, url);
}

// Removes the Git folder the failed clone made, reached through no link; the
// library's error stays the last one.
void remove_made(const CloneInto& into) {
  if (!into.made) return;
  const auto& [base, rel] = *into.made;
  struct stat st {};
  const fs::path at = base / rel;
  if (!fsutil::plain_inside(base, rel) || ::lstat(at.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
  std::error_code ec;
  fs::remove_all(at, ec);
}

// Whether the repository's configuration holds the submodule's URL, as
// "git submodule init" writes it.
bool url_configured(git_repository* repo, const char* name) {
  git_config* raw = nullptr;
  if (git_repository_config_snapshot(&raw, repo) != 0) {
    git_error_clear();
    return false;
  }
  Config config(raw);
  git_config_entry* entry = nullptr;
  const std::string key = fmt::format("submodule.{}.url", name);
  if (git_config_get_entry(&entry, config.get(), key.c_str()) != 0) {
    git_error_clear();
    return false;
  }
  git_config_entry_free(entry);
  return true;
}

// A submodule's folder that a checkout took away (its commit had no such
// submodule) leaves the submodule's Git folder kept under modules/NAME, as
// git does. It is connected to the folder again and reused, as
// "git submodule update --init" does, instead of cloned anew (which the
// library refuses over a Git folder that exists). Only a real Git folder,
// reached through no link, is reused, and only for a folder that is missing or
// empty; nothing when there is none (answers std::nullopt).
std::optional<int> reconnect_kept(git_repository* parent, const fs::path& dir, const char* name) {
  const fs::path base = folder_of(git_repository_commondir(parent));
  const std::string rel = std::string("modules/") + name;
  struct stat st {};
  const fs::path kept = base / rel;
  if (!fsutil::plain_inside(base, rel) || ::lstat(kept.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  if (git_repository* bare = nullptr; git_repository_open_bare(&bare, kept.c_str()) == 0) {
    git_repository_free(bare);
  } else {
    git_error_clear();
    return std::nullopt;
  }
  if (::lstat(dir.c_str(), &st) == 0) {
    std::error_code ec;
    if (!S_ISDIR(st.st_mode) || !fs::is_empty(dir, ec) || ec) return std::nullopt;
  } else if (errno != ENOENT) {
    return std::nullopt;
  }
  // Initialising an existing Git folder again keeps its objects and refs and
  // points its core.worktree at the folder (made when missing); the folder
  // then gets its .git file back, leading to the Git folder as git writes it.
  git_repository_init_options o = GIT_REPOSITORY_INIT_OPTIONS_INIT;
  o.flags = GIT_REPOSITORY_INIT_MKPATH | GIT_REPOSITORY_INIT_NO_DOTGIT_DIR | GIT_REPOSITORY_INIT_RELATIVE_GITLINK;
  o.workdir_path = dir.c_str();
  git_repository* repo = nullptr;
  int rc = git_repository_init_ext(&repo, kept.c_str(), &o);
  git_repository_free(repo);
  if (rc != 0) return rc;
  auto link = fsutil::FreshFile::create(dir / ".git");
  if (link && link->write("gitdir: " + kept.lexically_relative(dir).string() + "\n") && link->finish()) {
    link->keep();
    return 0;
  }
  const int err = link ? errno : link.error();
  git_error_set_str(GIT_ERROR_OS,
                    fmt::format("could not write {}: {}", util::quoted((dir / ".git").string()), util::os_error(err))
                        .c_str());
  return GIT_ERROR;
}

}  // namespace

int update_submodule(git_repository* parent, git_submodule* sm, const git_fetch_options& fetch) {
  git_submodule_update_options opts = GIT_SUBMODULE_UPDATE_OPTIONS_INIT;
  opts.fetch_opts = fetch;
  const char* wd = git_repository_workdir(parent);
  const char* rel = git_submodule_path(sm);
  // libgit2 would clone to the path as written, relative to the process's
  // current folder, and empty that folder when the clone fails.
  const auto dir = wd && rel ? confined_submodule_dir(wd, rel) : std::nullopt;
  if (!dir) {
    git_error_set_str(GIT_ERROR_SUBMODULE, fsutil::not_inside(util::lossy_utf8(rel ? rel : "")).c_str());
    return GIT_ERROR;
  }
  if (git_repository* opened = nullptr; git_submodule_open(&opened, sm) == 0) {
    git_repository_free(opened);
    return git_submodule_update(sm, 1, &opts);
  }
  const char* name = git_submodule_name(sm);
  if (auto reused = name ? reconnect_kept(parent, *dir, name) : std::nullopt) {
    if (*reused != 0) return *reused;
    git_submodule* raw = nullptr;
    if (int rc = git_submodule_lookup(&raw, parent, name); rc != 0) return rc;
    Submodule again(raw);
    // Initialised again only when the configuration lost it (git submodule deinit).
    if (!url_configured(parent, name)) {
      if (int rc = git_submodule_init(again.get(), 0); rc != 0) return rc;
    }
    // The Git folder's index still lists the files the checkout took away:
    // they are made again (nothing of the user's is missing there).
    git_submodule_update_options again_opts = opts;
    again_opts.checkout_opts.checkout_strategy = GIT_CHECKOUT_SAFE | GIT_CHECKOUT_RECREATE_MISSING;
    return git_submodule_update(again.get(), 0, &again_opts);
  }
  if (int rc = git_submodule_init(sm, 0); rc != 0) return rc;
  const char* given = git_submodule_url(sm);
  if (!given || !name) {
    git_error_set_str(GIT_ERROR_SUBMODULE, "the submodule has no URL");
    return GIT_ERROR;
  }
  // A relative URL is relative to the parent's remote, never to the current folder.
  Buf url;
  if (int rc = git_submodule_resolve_url(&url, parent, given); rc != 0) return rc;

  CloneInto into{sm, {}, std::nullopt};
  const std::string modules = std::string("modules/") + name;
  for (const char* base : {git_repository_commondir(parent), git_repository_path(parent)}) {
    struct stat st {};
    const fs::path b = folder_of(base);
    if (base && ::lstat((b / modules).c_str(), &st) != 0 && errno == ENOENT) into.missing.emplace_back(b, modules);
  }
  git_clone_options copts = GIT_CLONE_OPTIONS_INIT;
  copts.fetch_opts = fetch;
  copts.checkout_opts.checkout_strategy = GIT_CHECKOUT_NONE;
  copts.repository_cb = make_submodule_repo;
  copts.repository_cb_payload = &into;
  copts.remote_cb = origin_of;
  git_repository* cloned = nullptr;
  // An absolute folder: the library's clean-up after a failure then stays in
  // it, and it refuses a folder that holds anything.
  if (int rc = git_clone(&cloned, url.buf.ptr, dir->c_str(), &copts); rc != 0) {
    remove_made(into);
    return rc;
  }
  git_repository_free(cloned);

  // Cloned: the update now checks the recorded commit out, HEAD detached at it.
  git_submodule* raw = nullptr;
  if (int rc = git_submodule_lookup(&raw, parent, name); rc != 0) return rc;
  Submodule fresh(raw);
  return git_submodule_update(fresh.get(), 0, &opts);
}

void update_walk(git_repository* repo, const std::string& prefix, bool follow, UpdateWalk& walk) {
  const char* wd = git_repository_workdir(repo);
  if (!wd || walk.depth >= kMaxSubmoduleDepth) return;
  for (const auto& sm : submodules_of(repo)) {
    const char* own = git_submodule_path(sm.get());
    // As in the listing: a path that leaves the working tree or runs through a
    // link is no submodule here, and nothing is cloned or checked out there.
    if (!confined_submodule_dir(wd, own ? own : "")) continue;
    std::string rel = util::lossy_utf8(own ? own : "");
    std::replace(rel.begin(), rel.end(), '\\', '/');
    const std::string name = prefix + rel;
    const SubmoduleInfo* info = entry_at(walk.current, name);
    const std::string state = info ? info->state : "not_set_up";

    bool update = false;
    if (walk.chosen.contains(name)) {
      if (state == "changed")
        walk.failures.push_back(fmt::format("{}: has changes of its own", name));
      else
        update = state != "in_sync";
    } else {
      update = follow && (state == "moved" || state == "not_set_up");
    }

    bool updated = false;
    if (update) {
      auto [callbacks, cell] = auth_callbacks(walk.access);
      git_fetch_options fetch = GIT_FETCH_OPTIONS_INIT;
      fetch.callbacks = callbacks.raw();
      int rc = update_submodule(repo, sm.get(), fetch);
      std::string error = finish_call(rc, callbacks, cell, *walk.access.known_hosts);
      if (rc != 0) {
        walk.failures.push_back(fmt::format("{}: {}", name, error));
      } else {
        updated = true;
        const git_oid* recorded = git_submodule_head_id(sm.get());
        const std::string at = recorded ? short7(*recorded) : std::string();
        walk.updated.push_back(state == "not_set_up" ? fmt::format("{} (set up at {})", name, at)
                                                     : fmt::format("{} (to {})", name, at));
        walk.commands.push_back(equiv::ssh_prefix(walk.access.ssh_key_path, walk.access.use_agent) +
                                equiv::git({"submodule", "update", "--init", "--", name}));
      }
    }

    git_repository* raw = nullptr;
    if (git_submodule_open(&raw, sm.get()) != 0) continue;
    Repo sub(raw);
    if (!guard_reads(sub.get()) || !attached(sub.get())) continue;
    ++walk.depth;
    update_walk(sub.get(), name + "/", updated, walk);
    --walk.depth;
  }
}

equiv::Done update_submodules(const std::string& repo_path, const SubmoduleSelection& selection,
                              const RemoteAccess& access) {
  auto repo = open_repo(repo_path);
  if (!repo) {
    // As a listing that found none; named paths are not there to update either.
    if (choose(selection, {}).empty() && !std::holds_alternative<SubmoduleSelection::FollowMoved>(selection.which))
      return {"Every submodule is at its recorded commit already.", {}};
    return {};
  }
  return update_submodules(repo->get(), selection, access);
}

equiv::Done update_submodules(git_repository* repo, const SubmoduleSelection& selection, const RemoteAccess& access) {
  std::vector<SubmoduleInfo> current = list_submodules(repo);
  std::set<std::string> chosen = choose(selection, current);
  const bool following = std::holds_alternative<SubmoduleSelection::FollowMoved>(selection.which);
  if (chosen.empty()) {
    if (following) return {};
    return {"Every submodule is at its recorded commit already.", {}};
  }

  UpdateWalk walk{access, std::move(chosen), std::move(current)};
  update_walk(repo, "", false, walk);

  equiv::Done done;
  if (!walk.updated.empty()) {
    const size_t n = walk.updated.size();
    done.message = fmt::format("{} {}: {}.", following ? "Submodules followed" : "Updated",
                               n == 1 ? std::string("1 submodule") : fmt::format("{} submodules", n),
                               util::joined(walk.updated, ", "));
  }
  if (!walk.failures.empty()) {
    if (!done.message.empty()) done.message += " ";
    done.message += fmt::format("Left as {}: {}.", walk.failures.size() == 1 ? "it is" : "they are",
                                util::joined(walk.failures, "; "));
  }
  done.commands = std::move(walk.commands);
  return done;
}

}  // namespace git
