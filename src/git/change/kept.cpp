/*
 * Keeps commits reachable through Tavrin's own references before work is discarded or a branch is
 * operated on. snapshot_work makes a commit from the working folder and backup_branch takes an
 * existing tip; both pass it to keep_commit, which prunes old names under the same prefix and
 * creates a new one from the current time in milliseconds. The name is the only record of kind,
 * branch and time, so list_kept has to parse what keep_commit wrote. drop_backup deletes a
 * reference again when it turns out not to be needed.
 */
#include "git/change/kept.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "equiv/equiv.hpp"
#include "git/core/reference_list.hpp"
#include "git/core/repo.hpp"
#include "git/core/git_error.hpp"
#include "util/clock.hpp"
#include "util/json/text.hpp"

namespace git {

namespace {

// 30 days of 86,400,000 ms each.
constexpr uint64_t kThirtyDaysMs = 2'592'000'000ull;
constexpr std::string_view kWorkMessage = "Uncommitted work, kept by Tavrin before it was discarded";

// A clock before 1970 gives 0; cast to unsigned, a negative time would become huge and make old
// references look expired.
uint64_t now_ms() {
  auto ms = util::unix_ms(util::clock()->wall());
  return ms < 0 ? 0 : static_cast<uint64_t>(ms);
}

// The number a kept name starts with, up to its first hyphen: digits with an
// optional leading plus sign.
template <class T>
std::optional<T> kept_number(std::string_view rest) {
  // The hyphen starts the counter that keep_commit adds to a taken name, so "1700000000000-2"
  // reads as 1700000000000.
  auto part = rest.substr(0, rest.find('-'));
  if (!part.empty() && part[0] == '+') part.remove_prefix(1);
  if (part.empty()) return std::nullopt;
  T v = 0;
  for (char c : part) {
    if (c < '0' || c > '9') return std::nullopt;
    auto d = static_cast<T>(c - '0');
    // Tests for overflow before multiplying. For int64_t, with v at 922337203685477580, a last
    // digit of 7 gives exactly the maximum and passes, while 8 is refused.
    if (v > (std::numeric_limits<T>::max() - d) / 10) return std::nullopt;
    v = static_cast<T>(v * 10 + d);
  }
  return v;
}

// Any failed lookup counts as a free name; the creation in keep_commit does not overwrite, so a
// wrong answer here cannot replace a reference.
bool exists(git_repository* repo, const std::string& name) {
  git_reference* raw = nullptr;
  if (git_reference_lookup(&raw, repo, name.c_str()) != 0) return false;
  git_reference_free(raw);
  return true;
}

// Calls `f` with every reference name matching `glob`.
std::expected<void, std::string> each_ref(git_repository* repo, const std::string& glob,
                                          const std::function<std::expected<void, std::string>(git_reference*)>& f) {
  auto refs = list_references(repo, glob.c_str());
  if (!refs) return git::lib_error(refs.error());
  for (auto& step : *refs) {
    // The first unreadable reference or the first error from `f` ends the walk, so a callback
    // skips a reference by returning success.
    if (!step) return git::lib_error(step.error());
    if (auto done = f(step->get()); !done) return done;
  }
  return {};
}

}  // namespace

json::Json to_json(const KeptRef& k) {
  json::Json j = json::Json::object();
  j["refname"] = k.refname;
  j["kind"] = k.kind;
  j["branch"] = json::opt(k.branch);
  j["time"] = k.time;
  j["id"] = k.id;
  j["summary"] = k.summary;
  return j;
}

json::Json to_json(const std::vector<KeptRef>& list) {
  json::Json j = json::Json::array();
  for (const auto& k : list) j.push_back(to_json(k));
  return j;
}

// The prefix must end in a slash, because the time follows it directly. Pruning comes before the
// new reference is made, and a failure in it is returned, so the caller learns that nothing was
// kept.
std::expected<KeepPair, std::string> keep_commit(git_repository* repo, std::string_view prefix, const git_oid& id,
                                                 std::string_view log_message) {
  const uint64_t now = now_ms();
  // Avoids unsigned wrap-around for a clock near 1970; a cutoff of 0 expires nothing.
  const uint64_t cutoff = now > kThirtyDaysMs ? now - kThirtyDaysMs : 0;
  // Names are collected here and deleted after the walk, so that no reference disappears while the
  // list is being read.
  std::vector<std::string> old;
  auto listed = each_ref(repo, std::string(prefix) + "*", [&](git_reference* r) -> std::expected<void, std::string> {
    std::string_view name = git_reference_name(r);
    if (!util::valid_utf8(name) || !name.starts_with(prefix)) return {};
    // A rest with a slash is another branch's backup (issue/12-login below
    // issue), whatever its first part reads as.
    auto rest = name.substr(prefix.size());
    if (rest.find('/') != std::string_view::npos) return {};
    // A name without a number is left alone, and one exactly 30 days old still stays.
    auto n = kept_number<uint64_t>(rest);
    if (n && *n < cutoff) old.emplace_back(name);
    return {};
  });
  if (!listed) return std::unexpected(listed.error());
  for (const auto& name : old) {
    git_reference* raw = nullptr;
    if (int rc = git_reference_lookup(&raw, repo, name.c_str()); rc != 0) return git::lib_error(rc);
    Reference r(raw);
    if (int rc = git_reference_delete(r.get()); rc != 0) return git::lib_error(rc);
  }
  std::string base = fmt::format("{}{}", prefix, now), name = base;
  // A second reference in the same millisecond gets "-2", the next "-3"; all of them read back as
  // the same time.
  for (int n = 2; exists(repo, name); ++n) name = fmt::format("{}-{}", base, n);
  // git logs only branches, remote-tracking refs and notes by default: without a
  // log of its own the kept reference would lose its message.
  if (int rc = git_reference_ensure_log(repo, name.c_str()); rc != 0) return git::lib_error(rc);
  git_reference* made = nullptr;
  std::string log(log_message);
  // The 0 means no force: a name taken since the check makes this fail instead of losing the older
  // reference.
  if (int rc = git_reference_create(&made, repo, name.c_str(), &id, 0, log.c_str()); rc != 0) return git::lib_error(rc);
  git_reference_free(made);
  return KeepPair{name, equiv::git({"update-ref", name, oid_hex(id)})};
}

std::expected<std::optional<KeepPair>, std::string> snapshot_work(std::string_view path) {
  auto repo = open_repo(path);
  if (!repo) return std::unexpected(repo.error());
  return snapshot_work(repo->get());
}

// nullopt means there is nothing to keep, either because HEAD has no commit or because the folder
// matches it. Callers must test for it before using the name.
std::expected<std::optional<KeepPair>, std::string> snapshot_work(git_repository* r) {
  auto head = head_of(r);
  if (!head) return std::nullopt;
  git_index* raw_index = nullptr;
  if (int rc = git_repository_index(&raw_index, r); rc != 0) return git::lib_error(rc);
  Index index(raw_index);
  // Also with conflicts in the index (a stash applied by another tool, say):
  // adding the working files resolves them in memory, so the work is kept
  // before it is thrown away.
  char star[] = "*";
  // git_strarray takes mutable char pointers, so the pattern lives in a local array that outlasts
  // both calls below.
  char* specs[] = {star};
  git_strarray all{specs, 1};
  git_oid tree_id;
  // Takes in new and modified files; untracked files that are ignored stay out of the snapshot.
  int rc = git_index_add_all(index.get(), &all, GIT_INDEX_ADD_DEFAULT, nullptr, nullptr);
  std::string failure;
  // Brings tracked entries in line with the folder, which includes removing those whose file is
  // gone.
  if (rc == 0) rc = git_index_update_all(index.get(), &all, nullptr, nullptr);
  if (rc == 0) rc = git_index_write_tree(&tree_id, index.get());
  // The text is taken now because the reread below may replace libgit2's last error.
  if (rc != 0) failure = git::git_error(rc);
  // Throws the in-memory additions away; the index file was never written.
  int reread = git_index_read(index.get(), 1);
  // The reread has run on failure too: the repository handle shares this index object, and a later
  // step such as a discard would otherwise see the additions as staged.
  if (!failure.empty()) return std::unexpected(failure);
  if (reread != 0) return git::lib_error(reread);

  if (git_oid_equal(&tree_id, git_commit_tree_id(head->commit.get()))) return std::nullopt;
  git_tree* raw_tree = nullptr;
  if (int e = git_tree_lookup(&raw_tree, r, &tree_id); e != 0) return git::lib_error(e);
  Tree tree(raw_tree);
  git_signature* raw_sig = nullptr;
  // A fixed identity lets the work be kept even when the user has no name or email configured.
  if (int e = git_signature_now(&raw_sig, std::string(kTavrinName).c_str(), std::string(kTavrinEmail).c_str()); e != 0)
    return git::lib_error(e);
  Signature sig(raw_sig);
  const git_commit* parents[] = {head->commit.get()};
  git_oid id;
  std::string message(kWorkMessage);
  // No reference is named here, so HEAD and its branch stay where they are; the commit becomes
  // reachable only through keep_commit.
  if (int e =
          git_commit_create(&id, r, nullptr, sig.get(), sig.get(), nullptr, message.c_str(), tree.get(), 1, parents);
      e != 0)
    return git::lib_error(e);
  auto kept = keep_commit(r, kWipPrefix, id, "tavrin: uncommitted work, before discarding");
  if (!kept) return std::unexpected(kept.error());
  return std::optional<KeepPair>(std::move(*kept));
}

std::expected<std::optional<KeepPair>, std::string> backup_branch(std::string_view path,
                                                                  const std::optional<std::string>& branch) {
  auto repo = open_repo(path);
  if (!repo) return std::unexpected(repo.error());
  return backup_branch(repo->get(), branch);
}

// A named branch that does not exist is an error, while a missing HEAD commit without a named
// branch just means nothing to back up.
std::expected<std::optional<KeepPair>, std::string> backup_branch(git_repository* r,
                                                                  const std::optional<std::string>& branch) {
  git_reference* raw = nullptr;
  std::string label;
  if (branch) {
    // A NUL would cut the name short at c_str() and could find a different branch, so it is
    // refused first.
    if (util::has_nul(*branch) || git_branch_lookup(&raw, r, branch->c_str(), GIT_BRANCH_LOCAL) != 0)
      return std::unexpected(fmt::format("no such branch: {}", *branch));
    label = *branch;
  } else {
    if (git_repository_head(&raw, r) != 0) return std::nullopt;
    // Stays the label for a detached HEAD, and for a branch whose name is not UTF-8.
    label = "HEAD";
    if (git_reference_is_branch(raw)) {
      const char* s = git_reference_shorthand(raw);
      if (s && util::valid_utf8(s)) label = s;
    }
  }
  Reference ref(raw);
  // Null for a symbolic reference, which has no id of its own to keep.
  const git_oid* tip = git_reference_target(ref.get());
  if (!tip) return std::nullopt;
  // The whole branch name becomes part of the prefix, so pruning the backups of issue leaves those
  // of issue/12-login alone.
  auto kept =
      keep_commit(r, fmt::format("{}{}/", kBackupPrefix, label), *tip, "tavrin: backup before an agent's operation");
  if (!kept) return std::unexpected(kept.error());
  return std::optional<KeepPair>(std::move(*kept));
}

std::expected<std::vector<KeptRef>, std::string> list_kept(std::string_view path) {
  auto repo = open_repo(path);
  if (!repo) return std::unexpected(repo.error());
  return list_kept(repo->get());
}

std::expected<std::vector<KeptRef>, std::string> list_kept(git_repository* repo) {
  std::vector<KeptRef> out;
  auto listed = each_ref(repo, "refs/tavrin/*", [&](git_reference* ref) -> std::expected<void, std::string> {
    std::string_view name = git_reference_name(ref);
    if (!util::valid_utf8(name)) return {};
    KeptRef row;
    std::optional<int64_t> number;
    if (name.starts_with(kWipPrefix)) {
      row.kind = "work";
      number = kept_number<int64_t>(name.substr(kWipPrefix.size()));
    } else if (name.starts_with(kStashBackupPrefix) &&
               name.substr(kStashBackupPrefix.size()).find('/') == std::string_view::npos &&
               (number = kept_number<int64_t>(name.substr(kStashBackupPrefix.size())))) {
      row.kind = "stash";
    }
    // Not a kept stash's name (a branch stash/x, say): the branch rule reads it.
    if (row.kind.empty() && name.starts_with(kBackupPrefix)) {
      auto rest = name.substr(kBackupPrefix.size());
      // Branch names may contain slashes, so the last one splits: "issue/12-login/1700000000000"
      // gives branch issue/12-login and the number after it.
      auto slash = rest.rfind('/');
      if (slash == std::string_view::npos) return {};
      row.kind = "branch";
      row.branch = std::string(rest.substr(0, slash));
      number = kept_number<int64_t>(rest.substr(slash + 1));
    }
    // Names that fit no known form are skipped, so one odd reference does not fail the list.
    if (row.kind.empty() || !number) return {};
    git_object* obj = nullptr;
    if (git_reference_peel(&obj, ref, GIT_OBJECT_COMMIT) != 0) return {};
    // The peel asked for a commit, which makes the cast valid; the wrapper then owns the object.
    Commit c(reinterpret_cast<git_commit*>(obj));
    row.refname = std::string(name);
    // Milliseconds become whole seconds: 1700000000123 gives 1700000000.
    row.time = *number / 1000;
    row.id = oid_hex(*git_commit_id(c.get()));
    row.summary = utf8_or_empty(git_commit_summary(c.get()));
    out.push_back(std::move(row));
    return {};
  });
  if (!listed) return std::unexpected(listed.error());
  // Newest first; within the same second the greater name leads, which keeps the order the same
  // from call to call.
  std::stable_sort(out.begin(), out.end(), [](const KeptRef& a, const KeptRef& b) {
    if (a.time != b.time) return a.time > b.time;
    return a.refname > b.refname;
  });
  return out;
}

void drop_backup(std::string_view path, std::string_view refname) {
  auto repo = open_repo(path);
  if (!repo) return;
  drop_backup(repo->get(), refname);
}

void drop_backup(git_repository* repo, std::string_view refname) {
  if (util::has_nul(refname)) return;
  git_reference* raw = nullptr;
  if (git_reference_lookup(&raw, repo, std::string(refname).c_str()) != 0) return;
  Reference ref(raw);
  // The result is ignored: a failed delete only leaves an extra kept reference behind.
  git_reference_delete(ref.get());
}

}  // namespace git
