/*
 * Reads a lock request from JSON, carries it out on the remote's LFS server, then brings the lock
 * cache and the file modes in the work tree into line with the result. The order is fixed: resolve
 * the endpoint, collect the user's own lock ids from the cache, take or drop a lock, list the
 * locks afresh, store that list, and set the modes from the cache. The set of own ids links these
 * steps, because a lock just taken joins it before the fresh listing. A failure on the way returns
 * its text at once and undoes nothing the server has already done.
 */
#include "lfs/actions/lock_action.hpp"

#include <fmt/format.h>

#include <set>

#include "fsutil/fsutil.hpp"
#include "git/core/attach.hpp"
#include "git/core/handle.hpp"
#include "lfs/answers.hpp"
#include "lfs/endpoint.hpp"
#include "lfs/locks/locks.hpp"
#include "lfs/transfer/transfer.hpp"
#include "git/core/git_error.hpp"
#include "util/json/text.hpp"

namespace lfs {

namespace {

// Caps how much of info/attributes is read: 16 shifted left by 20 is 16,777,216 bytes, or 16 MiB.
constexpr uint64_t kAttributesLimit = 16ull << 20;

// Gives the full name, such as refs/heads/main, not the short one. There is no name for a detached
// HEAD, for a branch without a commit yet (git_repository_head fails there), or for a name that
// isn't UTF-8 and so couldn't go into a JSON body.
std::optional<std::string> head_branch(git_repository* repo) {
  if (git_repository_head_detached(repo) != 0) return std::nullopt;
  git_reference* raw = nullptr;
  if (git_repository_head(&raw, repo) != 0) return std::nullopt;
  git::Reference head(raw);
  const char* name = git_reference_name(head.get());
  if (!name || !util::valid_utf8(name)) return std::nullopt;
  return std::string(name);
}

std::set<std::string> own_ids(const locks::Locks& cache) {
  std::set<std::string> out;
  for (const auto& l : cache.locks)
    if (l.mine) out.insert(l.id);
  return out;
}

// What one step leaves behind for the final result. An empty message means the sentence can only
// be written once the fresh list is counted.
struct Taken {
  std::string message;
  std::string command;
};

// Asks the server for the lock and, only once it has answered with one, adds the new id to `mine`.
// The caller passes that same set to the listing that follows, so the caller's set must be the one
// changed here, not a copy.
std::expected<Taken, std::string> take_lock(transfer::Client& client, const std::string& path,
                                            const std::optional<std::string>& ref, std::set<std::string>& mine,
                                            SignInSettings& settings) {
  if (auto in = client.sign_in("upload", settings); !in) return std::unexpected(in.error());
  http::Request req;
  req.method = "POST";
  req.url = client.href() + "/locks";
  client.sign(req);
  req.headers.push_back({"Accept", std::string(transfer::kLfsJson), false});
  req.headers.push_back({"Content-Type", std::string(transfer::kLfsJson), false});
  json::Json body;
  body["path"] = path;
  req.body = json::pretty(locks::json_body(ref, std::move(body)));
  auto answer = http::fetch(req, transfer::kAnswerLimit);
  if (!answer) return std::unexpected("could not reach the LFS server: " + answer.error());
  // 409 is the conflict status: somebody holds the path already. The owner is named only when the
  // body fits the limit, parses, and contains a lock; if one of these is lacking, the shorter
  // sentence is used.
  if (answer->status == 409) {
    auto read = answer->too_long ? std::nullopt : std::optional(locks::read_lock_answer(answer->body));
    if (read && *read && (*read)->lock)
      return std::unexpected(path + " is locked already, by " + (*read)->lock->into_lock(false).owner);
    return std::unexpected(path + " is locked already");
  }
  if (http::ok_status(answer->status)) {
    if (answer->too_long)
      return std::unexpected(std::string("the LFS server answered something unreadable (the answer is over 10 MiB)"));
    auto read = locks::read_lock_answer(answer->body);
    if (!read) return std::unexpected("the LFS server answered something unreadable (" + read.error().text() + ")");
    // A success status alone doesn't prove the file is locked. Without a lock in the body this is
    // a failure, told in the server's own words when it sent some.
    if (!read->lock) {
      if (read->message) return std::unexpected(*read->message);
      return std::unexpected("the LFS server didn't lock " + path);
    }
    mine.insert(read->lock->into_lock(true).id);
    return Taken{"Locked " + path + ".", equiv::git({"lfs", "lock", path})};
  }
  return std::unexpected(transfer::refusal(*answer, "locking " + path, client.anonymous()));
}

// The caller knows a path, but the release goes by lock id, so the locks are listed first to find
// it. Someone else's lock is refused here, before a release is sent, unless `force` is set.
std::expected<Taken, std::string> drop_lock(transfer::Client& client, const std::string& path, bool force,
                                            const std::optional<std::string>& ref, const std::set<std::string>& mine,
                                            SignInSettings& settings) {
  auto list = locks::all(client, ref, mine, settings);
  if (!list) return std::unexpected(list.error());
  // Points into `*list`, so the list has to stay alive and unchanged until the last use of `found`
  // below.
  const locks::Lock* found = nullptr;
  for (const auto& l : *list)
    if (l.path == path) {
      found = &l;
      break;
    }
  if (!found) return std::unexpected(path + " isn't locked");
  if (!found->mine && !force)
    return std::unexpected(path + " is locked by " + found->owner + ": unlocking it means forcing it");
  // Forcing follows from who holds the lock, not from what was asked: with `force` true on the
  // user's own lock, `!found->mine` is false and the release is a plain one. The command reported
  // below drops --force in the same way.
  if (auto released = locks::release(client, found->id, path, !found->mine, ref, settings); !released)
    return std::unexpected(released.error());
  if (found->mine) return Taken{"Unlocked " + path + ".", equiv::git({"lfs", "unlock", path})};
  return Taken{"Unlocked " + path + ", which " + found->owner + " held.",
               equiv::git({"lfs", "unlock", path, "--force"})};
}

}  // namespace

// Looks at "kind" first, because it decides which other fields are read. For "list" nothing more
// is looked at, so further fields in the object pass unnoticed.
json::Result<LockAction> read_lock_action(const json::Node& n) {
  if (!n.is_object()) return std::unexpected(json::invalid_type(n, "internally tagged enum LockAction"));
  const json::Node* kind = n.find("kind");
  // No node exists to blame for a field that isn't there, so the error points at the end of the
  // object.
  if (!kind) return std::unexpected(json::Error{"missing field `kind`", n.end});
  auto k = json::as_string(*kind);
  if (!k) return std::unexpected(k.error());
  LockAction a;
  if (*k == "list") {
    a.what = LockAction::List{};
    return a;
  }
  if (*k == "lock") {
    LockAction::Lock l;
    auto r = json::read_record(n, "struct variant LockAction::Lock", {json::Field{"path", true, json::into(l.path)}});
    if (!r) return std::unexpected(r.error());
    a.what = l;
    return a;
  }
  if (*k == "unlock") {
    LockAction::Unlock u;
    auto r = json::read_record(
        n, "struct variant LockAction::Unlock",
        {json::Field{"path", true, json::into(u.path)}, json::Field{"force", true, json::into(u.force)}});
    if (!r) return std::unexpected(r.error());
    a.what = u;
    return a;
  }
  return std::unexpected(json::unknown_variant(*kind, *k, {"list", "lock", "unlock"}));
}

// A count of 1 with 1 own gives "1 file is locked, 1 by you."; 3 with 1 gives "3 files are locked,
// 1 by you.". With a count of 0, `mine` is ignored.
std::string lock_summary(size_t count, size_t mine) {
  if (count == 0) return "No files are locked.";
  return fmt::format("{} {} locked, {} by you.", count, count == 1 ? "file is" : "files are", mine);
}

std::expected<equiv::Done, std::string> lock_action(std::string_view repo_path, std::string_view remote,
                                                    const LockAction& action, SignInSettings& settings) {
  auto repo = git::open_exact(std::filesystem::path(std::string(repo_path)));
  if (!repo) return std::unexpected(repo.error());
  return lock_action(repo->get(), remote, action, settings);
}

// All three actions share the ending: list, remember, apply. Taking or dropping a lock therefore
// also picks up what other people have locked or released since the last listing.
std::expected<equiv::Done, std::string> lock_action(git_repository* repo, std::string_view remote,
                                                    const LockAction& action, SignInSettings& settings) {
  auto ep = endpoint::resolve(repo, remote);
  if (!ep) return std::unexpected(ep.error());
  // Points into `ep`, which lives to the end of the function. It is null when the remote resolved
  // to something other than a server, and then no lock request can be made.
  const auto* server = std::get_if<endpoint::Endpoint::Server>(&ep->kind);
  if (!server)
    return std::unexpected(std::string(remote) +
                           " is a folder on this machine: there's no Git LFS server there to keep locks");
  transfer::Client client(server->href, server->ssh);
  const auto ref = head_branch(repo);
  std::set<std::string> mine = own_ids(locks::cached(repo));

  std::optional<Taken> done;
  if (std::holds_alternative<LockAction::List>(action.what)) {
    // Listing needs no request of its own here, since the shared listing below does the work. The
    // empty message is filled in from its counts.
    done = Taken{"", equiv::git({"lfs", "locks"})};
  } else if (const auto* l = std::get_if<LockAction::Lock>(&action.what)) {
    auto taken = take_lock(client, l->path, ref, mine, settings);
    if (!taken) return std::unexpected(taken.error());
    done = std::move(*taken);
  } else {
    const auto& u = std::get<LockAction::Unlock>(action.what);
    auto dropped = drop_lock(client, u.path, u.force, ref, mine, settings);
    if (!dropped) return std::unexpected(dropped.error());
    done = std::move(*dropped);
  }

  auto fresh = locks::all(client, ref, mine, settings);
  if (!fresh) return std::unexpected(fresh.error());
  // The cache must be replaced before apply_lockable runs, because that function reads the user's
  // locks from the cache. The other way round, a file just locked would stay read-only.
  const locks::Locks stored = locks::remember(repo, std::move(*fresh));
  apply_lockable(repo);
  std::string message = done->message;
  if (message.empty()) {
    size_t own = 0;
    for (const auto& l : stored.locks) own += l.mine ? 1 : 0;
    message = lock_summary(stored.locks.size(), own);
  }
  return equiv::Done{std::move(message), {done->command}};
}

// Tries info/attributes first, as one file is cheaper than a tree walk, and stops at the first
// text accepted. The common directory is used because linked work trees share that file. A commit
// or tree that can't be read counts as false.
bool attributes_say(git_repository* repo, const git_oid& commit, const std::function<bool(std::string_view)>& says) {
  const std::filesystem::path info = std::filesystem::path(git_repository_commondir(repo)) / "info" / "attributes";
  if (auto text = fsutil::read_regular(info, kAttributesLimit); text && says(*text)) return true;
  git_commit* raw_commit = nullptr;
  if (git_commit_lookup(&raw_commit, repo, &commit) != 0) return false;
  git::Commit c(raw_commit);
  git_tree* raw_tree = nullptr;
  if (git_commit_tree(&raw_tree, c.get()) != 0) return false;
  git::Tree tree(raw_tree);
  // libgit2 takes a plain function pointer, so the lambda can't capture anything; what it needs
  // and what it finds travel through this payload.
  struct Walk {
    git_repository* repo;
    const std::function<bool(std::string_view)>* says;
    bool found = false;
  } walk{repo, &says};
  git_tree_walk(
      tree.get(), GIT_TREEWALK_PRE,
      [](const char*, const git_tree_entry* e, void* p) -> int {
        auto& w = *static_cast<Walk*>(p);
        if (git_tree_entry_type(e) != GIT_OBJECT_BLOB || std::string_view(git_tree_entry_name(e)) != ".gitattributes")
          return 0;
        git_blob* raw = nullptr;
        if (git_blob_lookup(&raw, w.repo, git_tree_entry_id(e)) != 0) return 0;
        git::Blob blob(raw);
        std::string_view text(static_cast<const char*>(git_blob_rawcontent(blob.get())),
                              static_cast<size_t>(git_blob_rawsize(blob.get())));
        if (util::valid_utf8(text) && (*w.says)(text)) {
          w.found = true;
          // A negative return ends the walk, while 0 goes on to the next entry. The answer is
          // taken from `found`, so the walk's own return value isn't needed.
          return -1;
        }
        return 0;
      },
      &walk);
  return walk.found;
}

void apply_lockable(std::string_view repo_path) {
  auto repo = git::open_exact(std::filesystem::path(std::string(repo_path)));
  if (!repo) return;
  apply_lockable(repo->get());
}

// Works from HEAD's tree and the cached locks, without asking the server. It does nothing in a
// bare repository, before the first commit, or when no attributes text mentions lockable files; in
// that last case existing modes stay as they are.
void apply_lockable(git_repository* r) {
  const char* wd = git_repository_workdir(r);
  if (!wd) return;
  const std::filesystem::path workdir(wd);
  git_object* raw = nullptr;
  if (git_revparse_single(&raw, r, "HEAD^{commit}") != 0) return;
  git::Object head(raw);
  const git_oid commit = *git_object_id(head.get());
  // One cheap look at the attribute texts spares most repositories the check of each file below.
  if (!attributes_say(r, commit, locks::marks_lockable)) return;
  // Collected by path rather than by id as in own_ids, because the walk below knows only paths.
  std::set<std::string> own;
  for (const auto& l : locks::cached(r).locks)
    if (l.mine) own.insert(l.path);
  git_tree* raw_tree = nullptr;
  // The cast holds because the "^{commit}" suffix above makes the lookup yield a commit or fail.
  if (git_commit_tree(&raw_tree, reinterpret_cast<git_commit*>(head.get())) != 0) return;
  git::Tree tree(raw_tree);
  struct Walk {
    git_repository* repo;
    const std::filesystem::path* workdir;
    const std::set<std::string>* own;
  } walk{r, &workdir, &own};
  git_tree_walk(
      tree.get(), GIT_TREEWALK_PRE,
      [](const char* prefix, const git_tree_entry* e, void* p) -> int {
        auto& w = *static_cast<Walk*>(p);
        if (git_tree_entry_type(e) != GIT_OBJECT_BLOB) return 0;
        const char* name = git_tree_entry_name(e);
        if (!util::valid_utf8(name) || !util::valid_utf8(prefix)) return 0;
        // The prefix is empty at the top and otherwise ends in a slash: "art/" and "hero.psd" give
        // "art/hero.psd", the form in which lock paths are compared.
        const std::string rel = std::string(prefix) + name;
        // A path through a link, or with ".", ".." or ".git", could reach a file outside the work tree.
        if (!fsutil::plain_inside(*w.workdir, rel)) return 0;
        if (!locks::lockable(w.repo, rel)) return 0;
        // The flag asks for read-only, so it is true when the user holds no lock on the path and
        // false when they do.
        locks::set_read_only(*w.workdir / rel, !w.own->contains(rel));
        return 0;
      },
      &walk);
}

}  // namespace lfs
