/*
 * Moves the working folder, index and HEAD to a requested target, and turns the request and its
 * result into JSON and back. checkout first resolves the target to a commit and settles whether a
 * branch must be made, while nothing has been written yet. safe_checkout_tree then moves the
 * files, and a new branch and the new HEAD follow only once that has succeeded, so a refusal
 * leaves HEAD where it was. Errors travel up as plain text in std::expected.
 */
#include "git/change/checkout.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cerrno>

#include "equiv/equiv.hpp"
#include "fsutil/fsutil.hpp"
#include "git/core/index_lock.hpp"
#include "git/change/links_in_way.hpp"
#include "git/core/repo.hpp"
#include "git/core/git_error.hpp"
#include "util/json/text.hpp"
#include "worktrees/worktrees.hpp"

namespace git {

namespace {

// Named in the error when the JSON value is not an object at all.
constexpr std::string_view kTargetType = "internally tagged enum CheckoutTarget";

std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

// These words must stay the same as the ones read_checkout_target accepts, or a written target
// could not be read back. The return after the switch covers a value outside the enum.
std::string_view kind_text(CheckoutTarget::Kind k) {
  switch (k) {
    case CheckoutTarget::Kind::branch: return "branch";
    case CheckoutTarget::Kind::remote: return "remote";
    case CheckoutTarget::Kind::commit: return "commit";
  }
  return "branch";
}

// libgit2 calls this once per conflict. `payload` must be the std::vector<std::string> that
// safe_checkout_tree set up, and it must outlive the checkout. Paths end up in an error message,
// so they are made valid UTF-8 and given forward slashes.
int collect_conflict(git_checkout_notify_t, const char* path, const git_diff_file*, const git_diff_file*,
                     const git_diff_file*, void* payload) {
  if (path) {
    std::string p = util::lossy_utf8(path);
    std::replace(p.begin(), p.end(), '\\', '/');
    static_cast<std::vector<std::string>*>(payload)->push_back(std::move(p));
  }
  // Never cancel: libgit2 then names every path in the way before it refuses.
  return 0;
}

}  // namespace

std::string repo_failure(git_repository* repo, std::string text, int err) {
  // A linked worktree has its own git directory but shares objects and branches through the common
  // one, and the files may be on a third disk, so each is a place where the space may have run
  // out. A bare repository has no working folder to add.
  std::vector<std::filesystem::path> folders{git_repository_path(repo), git_repository_commondir(repo)};
  if (const char* wd = git_repository_workdir(repo)) folders.emplace_back(wd);
  return fsutil::naming_full_disk(std::move(text), err, folders);
}

namespace {

// The cast holds because a successful peel to GIT_OBJECT_COMMIT yields a commit. The returned
// Commit owns it, independently of `ref`.
std::expected<Commit, std::string> peel_commit(git_reference* ref) {
  git_object* obj = nullptr;
  if (int rc = git_reference_peel(&obj, ref, GIT_OBJECT_COMMIT); rc != 0) return fail(git::git_error(rc));
  return Commit(reinterpret_cast<git_commit*>(obj));
}

// Empty for any failure, not just for a missing branch. The NUL test comes first because c_str()
// would end at it: "main", a NUL and "x" would otherwise find the branch main.
std::optional<Reference> lookup_branch(git_repository* repo, const std::string& name, git_branch_t kind) {
  if (util::has_nul(name)) return std::nullopt;
  git_reference* raw = nullptr;
  if (git_branch_lookup(&raw, repo, name.c_str(), kind) != 0) return std::nullopt;
  return Reference(raw);
}

}  // namespace

json::Json to_json(const CheckoutTarget& t) {
  json::Json j = json::Json::object();
  j["kind"] = kind_text(t.kind);
  // The key follows the kind: a commit gives {"kind": "commit", "id": "HEAD~2"}, a branch {"kind":
  // "branch", "name": "topic"}.
  j[t.kind == CheckoutTarget::Kind::commit ? "id" : "name"] = t.value;
  return j;
}

// Finds `kind` before anything else, wherever it stands in the object, because it decides whether
// the value is under "name" or "id". The record is then read with that one field required.
json::Result<CheckoutTarget> read_checkout_target(const json::Node& n) {
  if (!n.is_object()) return std::unexpected(json::invalid_type(n, kTargetType));
  const json::Node* kind = nullptr;
  for (const auto& m : n.members) {
    if (m.key != "kind") continue;
    // A second `kind` is refused even when both agree; the loop therefore runs to the end and does
    // not stop at the first match.
    if (kind) return std::unexpected(json::Error{"duplicate field `kind`", m.key_end});
    kind = &m.value;
  }
  if (!kind) return std::unexpected(json::Error{"missing field `kind`", n.end});
  if (!kind->is_string()) return std::unexpected(json::invalid_type(*kind, "variant identifier"));

  CheckoutTarget t;
  std::string_view field;
  std::string_view variant;
  if (kind->s == "branch") {
    t.kind = CheckoutTarget::Kind::branch;
    field = "name";
    variant = "struct variant CheckoutTarget::Branch";
  } else if (kind->s == "remote") {
    t.kind = CheckoutTarget::Kind::remote;
    field = "name";
    variant = "struct variant CheckoutTarget::Remote";
  } else if (kind->s == "commit") {
    t.kind = CheckoutTarget::Kind::commit;
    field = "id";
    variant = "struct variant CheckoutTarget::Commit";
  } else {
    return std::unexpected(json::unknown_variant(*kind, kind->s, {"branch", "remote", "commit"}));
  }
  auto r = json::read_record(n, variant, {{field, true, json::into(t.value)}});
  if (!r) return std::unexpected(r.error());
  return t;
}

json::Json to_json(const CheckoutOutcome& o) {
  json::Json j = json::Json::object();
  j["branch"] = json::opt(o.branch);
  j["head"] = o.head;
  j["created"] = o.created;
  j["unchanged"] = o.unchanged;
  j["commands"] = o.commands;
  if (o.note) j["note"] = *o.note;
  return j;
}

// Mirrors to_json: "note" alone is marked false, since it is left out when there is none. The list
// of commands has its own reader, which hands on the error of as_strings.
json::Result<CheckoutOutcome> read_checkout_outcome(const json::Node& n) {
  CheckoutOutcome o;
  auto r = json::read_record(n, "struct CheckoutOutcome",
                             {{"branch", true, json::into(o.branch)},
                              {"head", true, json::into(o.head)},
                              {"created", true, json::into(o.created)},
                              {"unchanged", true, json::into(o.unchanged)},
                              {"commands", true,
                               [&o](const json::Node& v) -> json::Result<void> {
                                 auto list = json::as_strings(v);
                                 if (!list) return std::unexpected(list.error());
                                 o.commands = std::move(*list);
                                 return {};
                               }},
                              {"note", false, json::into(o.note)}});
  if (!r) return std::unexpected(r.error());
  return o;
}

// Ends in one of four ways: success, a refusal by `specials`, a libgit2 failure with no
// conflicting path, or a refusal that lists the conflicting paths. The vector, `specials` and the
// flag are locals that libgit2 reaches through `opts`, so they must live until git_checkout_tree
// returns.
std::expected<void, std::string> safe_checkout_tree(git_repository* repo, const git_object* object,
                                                    std::string_view what) {
  std::vector<std::string> in_the_way;
  git_checkout_options opts = GIT_CHECKOUT_OPTIONS_INIT;
  // Named, never 0: in libgit2 1.8 a zero strategy is a dry run that writes no file.
  opts.checkout_strategy = GIT_CHECKOUT_SAFE;
  opts.notify_flags = GIT_CHECKOUT_NOTIFY_CONFLICT;
  opts.notify_cb = collect_conflict;
  opts.notify_payload = &in_the_way;
  const char* wd = git_repository_workdir(repo);
  // A null working folder becomes an empty path, since no string can be built from null.
  SpecialsInTheWay specials(wd ? wd : "", SpecialsInTheWay::Then::refuse, std::string(what));
  specials.watch(opts);
  // libgit2 reports progress first when it has planned every path and begins
  // to write: a failure after that leaves the folder partly updated.
  bool writing = false;
  // A lambda that captures nothing converts to the C callback type; the flag reaches it through
  // the payload instead.
  opts.progress_cb = [](const char*, size_t, size_t, void* payload) { *static_cast<bool*>(payload) = true; };
  opts.progress_payload = &writing;
  // Cleared first so that a number left by an earlier call isn't blamed for this failure, and
  // copied straight after because later calls may change it.
  errno = 0;
  int rc = git_checkout_tree(repo, object, &opts);
  const int err = errno;
  if (rc == 0) return {};
  // Asked before the conflict list, because this stop also arrives as a nonzero rc and its own
  // text says what was in the way.
  if (specials.stopped()) return fail(*specials.stopped());
  if (in_the_way.empty()) {
    std::string cause = repo_failure(repo, git::git_message(), err);
    if (!writing) return fail(cause);
    std::string stopped(what);
    // Turns "the checkout" into "The checkout" to open a sentence. The cast to unsigned char
    // matters: toupper is undefined for a negative char.
    if (!stopped.empty()) stopped[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(stopped[0])));
    return fail(fmt::format("{}. {} stopped part-way: some files were updated and others not, and HEAD has not moved.",
                            cause, stopped));
  }
  // std::unique drops only neighbouring repeats, so the sort must come first: b, a, b becomes "a,
  // b".
  std::sort(in_the_way.begin(), in_the_way.end());
  in_the_way.erase(std::unique(in_the_way.begin(), in_the_way.end()), in_the_way.end());
  std::string joined;
  for (const auto& p : in_the_way) joined += (joined.empty() ? "" : ", ") + p;
  return fail(fmt::format("your local changes would be overwritten by {}: {} — commit them first", what, joined));
}

std::expected<CheckoutOutcome, std::string> checkout(std::string_view path, const CheckoutTarget& target) {
  auto opened = open_repo(path);
  if (!opened) return fail(opened.error());
  return checkout(opened->get(), target);
}

// Everything that can be refused by looking is checked before safe_checkout_tree, the first step
// that writes files. `lock` is a local, so it lives through the file moves and the change of HEAD.
std::expected<CheckoutOutcome, std::string> checkout(git_repository* repo, const CheckoutTarget& target) {
  auto workdir = require_workdir(repo);
  if (!workdir) return fail(workdir.error());
  // A merge or rebase keeps its state in the git directory; switching underneath it would leave
  // that state describing another HEAD.
  if (git_repository_state(repo) != GIT_REPOSITORY_STATE_NONE)
    return fail("another operation (merge, rebase, …) is in progress");
  auto lock = IndexLock::take(repo);
  if (!lock) return fail(lock.error());

  // An unborn or broken HEAD is no current branch and no current commit.
  std::optional<std::string> current;
  std::optional<git_oid> head_commit;
  {
    // A detached HEAD resolves too, but is not a branch: `current` stays empty while `head_commit`
    // is set. The test for an unchanged target relies on that difference.
    git_reference* raw = nullptr;
    if (git_repository_head(&raw, repo) == 0) {
      Reference head(raw);
      if (git_reference_is_branch(head.get())) {
        const char* s = git_reference_shorthand(head.get());
        if (s && util::valid_utf8(s)) current = s;
      }
      if (const git_oid* id = git_reference_target(head.get())) head_commit = *id;
    }
  }

  Commit commit;
  std::optional<std::string> branch;
  bool create = false;
  std::string command;
  switch (target.kind) {
    case CheckoutTarget::Kind::branch: {
      auto ref = lookup_branch(repo, target.value, GIT_BRANCH_LOCAL);
      if (!ref) return fail(fmt::format("no such branch: {}", target.value));
      auto c = peel_commit(ref->get());
      if (!c) return fail(c.error());
      commit = std::move(*c);
      branch = target.value;
      command = equiv::git({"switch", target.value});
      break;
    }
    case CheckoutTarget::Kind::remote: {
      auto remote = lookup_branch(repo, target.value, GIT_BRANCH_REMOTE);
      if (!remote) return fail(fmt::format("no such branch: {}", target.value));
      // Cut at the first slash, so origin/feature/x gives the local name feature/x. Nothing after
      // the slash means no local name to use.
      const size_t slash = target.value.find('/');
      if (slash == std::string::npos || slash + 1 == target.value.size())
        return fail(fmt::format("not a remote branch: {}", target.value));
      std::string local = target.value.substr(slash + 1);
      auto c = peel_commit(remote->get());
      if (!c) return fail(c.error());
      if (auto existing = lookup_branch(repo, local, GIT_BRANCH_LOCAL)) {
        // The local branch of that name wins, at its own commit and tracking.
        auto own = peel_commit(existing->get());
        if (!own) return fail(own.error());
        commit = std::move(*own);
        command = equiv::git({"switch", local});
      } else {
        // Checked before the files move: a name the branch cannot take (origin/HEAD
        // gives HEAD) would fail only after the checkout, leaving HEAD behind the files.
        int valid = 0;
        if (git_branch_name_is_valid(&valid, local.c_str()) != 0 || !valid)
          return fail(fmt::format("not a valid branch name: {}", local));
        commit = std::move(*c);
        create = true;
        // The equivalent command names both branches: origin/topic gives `-c topic --track
        // origin/topic`.
        command = equiv::git({"switch", "-c", local, "--track", target.value});
      }
      branch = std::move(local);
      break;
    }
    case CheckoutTarget::Kind::commit: {
      // Takes any revision text, such as a tag or HEAD~2. An annotated tag is peeled to its
      // commit; `o` frees the object first found, while `commit` owns the peeled one.
      std::string id(util::trim(target.value));
      git_object* obj = nullptr;
      if (util::has_nul(id) || git_revparse_single(&obj, repo, id.c_str()) != 0) return fail("no such commit");
      Object o(obj);
      git_object* peeled = nullptr;
      if (git_object_peel(&peeled, o.get(), GIT_OBJECT_COMMIT) != 0) return fail("no such commit");
      commit = Commit(reinterpret_cast<git_commit*>(peeled));
      command = equiv::git({"switch", "--detach", id});
      break;
    }
  }
  // Points into `commit`, which must therefore stay alive and unmoved until HEAD has been set.
  const git_oid* target_id = git_commit_id(commit.get());

  // With one branch in two worktrees, a commit in one would move HEAD under the files of the
  // other. A branch about to be created and a detached target have no such holder to look for.
  if (branch && !create) {
    auto held = worktrees::checked_out_elsewhere(repo);
    if (auto it = held.find(*branch); it != held.end())
      return fail(fmt::format("{} is checked out in another worktree, {}: open that one instead", *branch, it->second));
  }

  CheckoutOutcome out;
  out.branch = branch;
  out.head = oid_hex(*target_id);
  out.created = create;
  // A branch is compared by name, a commit by id and only when HEAD is already detached. On main
  // at commit X, asking for X is still a change, because HEAD must leave main. An unchanged result
  // returns with no commands.
  const bool unchanged =
      branch ? (!create && current == branch) : (!current && head_commit && git_oid_equal(&*head_commit, target_id));
  if (unchanged) {
    out.unchanged = true;
    return out;
  }

  // The files go before HEAD because libgit2 measures local changes against the tree HEAD names.
  // With HEAD already moved, the old files would themselves look like local edits.
  if (auto done = safe_checkout_tree(repo, reinterpret_cast<const git_object*>(commit.get()), "the checkout"); !done)
    return fail(done.error());

  if (branch) {
    if (create) {
      git_reference* raw = nullptr;
      // The final 0 means no force: if a branch of that name has appeared since the lookup, this
      // fails and leaves it as it is.
      if (int rc = git_branch_create(&raw, repo, branch->c_str(), commit.get(), 0); rc != 0)
        return fail(git::git_error(rc));
      Reference made(raw);
      if (int rc = git_branch_set_upstream(made.get(), target.value.c_str()); rc != 0) return fail(git::git_error(rc));
    }
    // git_repository_set_head wants the full reference name, and attaches HEAD to the branch and
    // not just to its commit.
    std::string full = "refs/heads/" + *branch;
    if (int rc = git_repository_set_head(repo, full.c_str()); rc != 0) return fail(git::git_error(rc));
  } else {
    if (int rc = git_repository_set_head_detached(repo, target_id); rc != 0) return fail(git::git_error(rc));
  }
  // Added only now, so the result reports a command for a switch that went through.
  out.commands.push_back(std::move(command));
  return finished(*lock, std::move(out));
}

}  // namespace git
