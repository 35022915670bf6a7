/*
 * Moves submodules to planned commits, gives parents whose children moved a combined commit, tags
 * and pushes them, and then records the result in a commit of the outer repository. `check` reads
 * what the plan relies on and returns a `Checked`, from which the later stages take their
 * decisions. A `Run` passes through those stages and gathers what was done, which submodules got a
 * combined commit and the equivalent git commands. Changes go deepest first, and submodules are
 * pushed before the outer commit that refers to them. Nothing is rolled back: a failure after the
 * checks leaves the finished steps in place.
 */
#include "git/remote/align.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <set>
#include <tuple>

#include "git/core/branch_list.hpp"
#include "git/change/branch_ops.hpp"
#include "git/change/checkout.hpp"
#include "git/change/commit.hpp"
#include "git/remote/push.hpp"
#include "git/core/reference_list.hpp"
#include "git/core/repo.hpp"
#include "git/change/stage.hpp"
#include "git/views/submodules.hpp"
#include "git/change/tags.hpp"
#include "git/views/working_changes.hpp"
#include "git/core/git_error.hpp"
#include "util/json/text.hpp"

namespace git {

namespace {

// `push_tag` is read into an optional because the record may omit it; left out, it becomes false.
// An item may also lack both commit and tag, and then only names a submodule.
json::Result<AlignItem> read_item(const json::Node& n) {
  AlignItem item;
  std::optional<bool> push_tag;
  auto r = json::read_record(n, "struct AlignItem",
                             {{"path", true, json::into(item.path)},
                              {"commit", false, json::into(item.commit)},
                              {"tag", false, json::into(item.tag)},
                              {"push_tag", false, json::into(push_tag)}});
  if (!r) return std::unexpected(r.error());
  item.push_tag = push_tag.value_or(false);
  return item;
}

// A missing value and one of whitespace alone count the same, so a plan whose tag is "  " asks for
// no tag.
bool blank(const std::optional<std::string>& s) { return !s || util::trim(*s).empty(); }

// First line (a carriage return before its line feed dropped) and the rest.
std::pair<std::string, std::string> split_message(std::string_view message) {
  // "Fix\r\n\r\nBody" gives the lines "Fix", "" and "Body", hence the summary "Fix" and the
  // description "Body". The loop adds a line even for an empty message, so `lines.front()` exists
  // whatever the input.
  std::vector<std::string> lines;
  size_t start = 0;
  for (;;) {
    size_t nl = message.find('\n', start);
    std::string_view line = message.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.emplace_back(line);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  std::string summary(util::trim(lines.front()));
  lines.erase(lines.begin());
  return {summary, std::string(util::trim(util::joined(lines, "\n")))};
}

// For a submodule's path the entry's id is the commit that the tree records. No tree, no such
// entry or a path with a NUL, which c_str() would cut short, gives nothing, and the callers take
// that as not recorded yet. The id is copied out before the entry is freed.
std::optional<git_oid> tree_id_at(git_tree* tree, const std::string& path) {
  if (!tree || util::has_nul(path)) return std::nullopt;
  git_tree_entry* raw = nullptr;
  if (git_tree_entry_bypath(&raw, tree, path.c_str()) != 0) return std::nullopt;
  TreeEntry entry(raw);
  return *git_tree_entry_id(entry.get());
}

// The tree of HEAD's commit; none for an unborn or unreadable HEAD.
Tree head_tree(git_repository* repo) {
  git_object* raw = nullptr;
  if (git_revparse_single(&raw, repo, "HEAD^{tree}") != 0) return Tree();
  // The revision asked for a tree by "^{tree}", so the object is one and the cast holds.
  return Tree(reinterpret_cast<git_tree*>(raw));
}

// A name with a NUL would be looked up as the shorter name before it, so it is answered with false
// without a lookup. The reference is freed here; callers get only the answer.
bool ref_exists(git_repository* repo, const std::string& name) {
  git_reference* raw = nullptr;
  if (util::has_nul(name) || git_reference_lookup(&raw, repo, name.c_str()) != 0) return false;
  git_reference_free(raw);
  return true;
}

std::string joined_path(std::string_view repo_path, const std::string& rel) {
  return (std::filesystem::path(repo_path) / rel).string();
}

// Puts "-C PATH" behind the SSH prefix of a line that a push made in a
// submodule, so that the line runs there.
std::string in_submodule(const std::string& line, const std::string& prefix, const std::string& path) {
  // With the prefix "P " and the path "lib", "P git push origin main" becomes "P git -C lib push
  // origin main". The option has to follow "git" directly, hence the prefix is taken off first and
  // put back. A line that doesn't go on with "git " is returned unchanged.
  std::string_view rest(line);
  std::string head;
  if (!prefix.empty() && rest.starts_with(prefix)) {
    head = prefix;
    rest.remove_prefix(prefix.size());
  }
  if (!rest.starts_with("git ")) return line;
  rest.remove_prefix(4);
  return fmt::format("{}git -C {} {}", head, equiv::quote(path), rest);
}

}  // namespace

// new_branch, tag and push_tag may be left out; the other fields must be there. This reads only
// the shape of the plan: an empty message, name or email gets through here and is refused by
// `check`.
json::Result<AlignPlan> read_align_plan(const json::Node& n) {
  AlignPlan plan;
  std::optional<bool> push_tag;
  // Hands each array element to `read_item` and moves the list into the plan only once the whole
  // array has been read.
  auto items = [&plan](const json::Node& v) -> json::Result<void> {
    auto list = json::as_array<AlignItem>(v, read_item);
    if (!list) return std::unexpected(list.error());
    plan.items = std::move(*list);
    return {};
  };
  auto r = json::read_record(n, "struct AlignPlan",
                             {{"new_branch", false, json::into(plan.new_branch)},
                              {"tag", false, json::into(plan.tag)},
                              {"push_tag", false, json::into(push_tag)},
                              {"items", true, items},
                              {"message", true, json::into(plan.message)},
                              {"push", true, json::into(plan.push)},
                              {"author_name", true, json::into(plan.author_name)},
                              {"author_email", true, json::into(plan.author_email)}});
  if (!r) return std::unexpected(r.error());
  plan.push_tag = push_tag.value_or(false);
  return plan;
}

namespace {

// What the checks found, for the stages that change things.
struct Checked {
  std::string name;
  std::string email;
  std::string summary;
  std::string description;
  // The branch checked out when the checks ran. `target_branch` equals it unless the plan names a
  // new branch, and the repository's commit stage switches branches only when the two differ.
  std::string current;
  std::string target_branch;
  // `order` points into this vector, so it must not grow or be reordered once `order` is filled.
  // Moving the whole struct is fine, since a moved vector keeps its elements where they are.
  std::vector<SubmoduleInfo> subs;
  // Keyed by submodule path, with an entry only where the plan names a commit; the submodules
  // without one stay at the commit they are on.
  std::map<std::string, git_oid> targets;
  // These point into the plan's own items, so the plan has to outlive this struct.
  std::map<std::string, const AlignItem*> item_of;
  std::optional<std::string> repo_tag;
  // Deepest first: a parent's combined commit records its children's new commits.
  std::vector<const SubmoduleInfo*> order;

  // Gives the tag trimmed, and nothing for a submodule that the plan doesn't name or names without
  // a tag.
  std::optional<std::string> tag_of(const std::string& path) const {
    auto it = item_of.find(path);
    if (it == item_of.end() || blank(it->second->tag)) return std::nullopt;
    return std::string(util::trim(*it->second->tag));
  }
};

// What the stages have done so far, and the one wording of a failure once
// they have begun: the changes are kept, so the text names them.
struct Run {
  // Finished steps as short phrases, in the order they happened; `fail` joins them with "; ".
  std::vector<std::string> done;
  // Paths of the submodules that got a combined commit. `outgoing` reads it to accept a target
  // branch that tracks nothing yet.
  std::vector<std::string> combined;
  std::vector<std::string> commands;

  // Fits only until the repository's own commit exists, because the text says that it wasn't
  // committed. The later failures in `align_submodules` are worded there instead.
  std::unexpected<std::string> fail(const std::string& e) const {
    if (done.empty()) return std::unexpected(fmt::format("{}. Nothing was changed.", e));
    return std::unexpected(
        fmt::format("{}. Done before it: {}. The repository itself wasn't committed.", e, util::joined(done, "; ")));
  }
};

// A stage's own failure, worded by the run; in a submodule its path leads.
using Step = std::expected<void, std::string>;
std::unexpected<std::string> in(const std::string& path, const std::string& e) {
  return std::unexpected(fmt::format("{}: {}", path, e));
}

// ---- Checks: nothing changes until every one has passed.
std::expected<Checked, std::string> check(std::string_view repo_path, const AlignPlan& plan) {
  Checked c;
  c.name = std::string(util::trim(plan.author_name));
  c.email = std::string(util::trim(plan.author_email));
  if (c.name.empty() || c.email.empty())
    return std::unexpected(std::string("no commit identity: set a name and email on the profile"));
  std::tie(c.summary, c.description) = split_message(plan.message);
  if (c.summary.empty()) return std::unexpected(std::string("the commit message must not be empty"));

  // The checks are one stage: they only read, on one handle.
  auto repo = open_repo(repo_path);
  if (!repo) return std::unexpected(repo.error());
  {
    git_reference* raw = nullptr;
    const char* shorthand = nullptr;
    Reference head;
    // An unborn HEAD fails this call and a detached one is no branch; both leave `shorthand` null
    // and end in the error below. The text belongs to `head`, so it is copied into `c.current`
    // before this block frees the reference.
    if (git_repository_head(&raw, repo->get()) == 0) {
      head.reset(raw);
      if (git_reference_is_branch(head.get())) shorthand = git_reference_shorthand(head.get());
    }
    if (!shorthand || !util::valid_utf8(shorthand))
      return std::unexpected(std::string("check out a branch in the repository first: the commit goes on it"));
    c.current = shorthand;
  }

  c.target_branch = c.current;
  if (!blank(plan.new_branch)) {
    auto checked = ref_name("branch", *plan.new_branch);
    if (!checked) return std::unexpected(checked.error());
    // The branch is created only after the submodules have been changed and perhaps pushed, so a
    // name already taken has to come to light here.
    if (ref_exists(repo->get(), "refs/heads/" + *checked))
      return std::unexpected(fmt::format("a branch named {} already exists", *checked));
    c.target_branch = *checked;
  }

  auto changes = working_changes(repo->get());
  if (!changes) return std::unexpected(changes.error());
  if (!changes->staged.empty())
    return std::unexpected(std::string(
        "the repository has staged changes: commit or unstage them first, so they don't go into this commit"));

  c.subs = list_submodules(repo->get());
  const std::vector<SubmoduleInfo>& subs = c.subs;

  std::set<std::string> opened;  // the planned submodules opened above
  // Only the submodules named in the plan have to be set up and without changes of their own; the
  // others just have to open, which the loop further down tests.
  for (const auto& item : plan.items) {
    auto entry = std::find_if(subs.begin(), subs.end(), [&](const SubmoduleInfo& s) { return s.path == item.path; });
    if (entry == subs.end()) return std::unexpected(fmt::format("{} isn't a submodule here", item.path));
    if (entry->state == "changed")
      return std::unexpected(
          fmt::format("{} has changes of its own: commit, stash or discard them in it first", item.path));
    if (entry->state == "not_set_up")
      return std::unexpected(fmt::format("{} isn't set up here: Update it first", item.path));
    c.item_of.emplace(item.path, &item);
    // With neither commit nor tag there is nothing to look up. The path stays out of `opened`, so
    // the loop below still tests that the submodule opens.
    if (!item.commit && blank(item.tag)) continue;
    auto sub = open_repo(joined_path(repo_path, item.path));
    if (!sub) return std::unexpected(sub.error());
    opened.insert(item.path);
    if (item.commit) {
      auto commit = find_commit_by_id(sub->get(), *item.commit);
      if (!commit) return std::unexpected(fmt::format("{} has no commit {}", item.path, *item.commit));
      // Copied by value, since the commit object and the handle it came from are gone at the end
      // of this iteration.
      c.targets[item.path] = *git_commit_id(commit->get());
    }
    if (!blank(item.tag)) {
      auto tag = ref_name("tag", *item.tag);
      if (!tag) return std::unexpected(tag.error());
      if (ref_exists(sub->get(), "refs/tags/" + *tag))
        return std::unexpected(fmt::format("{} already has a tag {}", item.path, *tag));
    }
  }
  if (!blank(plan.tag)) {
    auto tag = ref_name("tag", *plan.tag);
    if (!tag) return std::unexpected(tag.error());
    if (ref_exists(repo->get(), "refs/tags/" + *tag))
      return std::unexpected(fmt::format("the repository already has a tag {}", *tag));
    c.repo_tag = *tag;
  }
  // Every submodule is opened below, planned or not: one that cannot be opened
  // ends the run here, before the first change, instead of halfway through.
  for (const auto& s : subs) {
    if (opened.contains(s.path)) continue;
    auto sub = open_repo(joined_path(repo_path, s.path));
    if (!sub) return std::unexpected(sub.error());
  }

  for (const auto& s : subs) c.order.push_back(&s);
  // Being stable, the sort keeps the listed order within one depth: "a" (1), "a/b" (2) and "c" (1)
  // become "a/b", "a", "c".
  std::stable_sort(c.order.begin(), c.order.end(),
                   [](const SubmoduleInfo* a, const SubmoduleInfo* b) { return a->depth > b->depth; });
  return c;
}

// The nearest submodule that holds `child`; none for a top-level one.
const SubmoduleInfo* closest_parent(const std::vector<SubmoduleInfo>& subs, const SubmoduleInfo& child) {
  // For the child "a/b/c" both "a" and "a/b" match, and the longer "a/b" wins. The slash in the
  // comparison keeps "lib" from passing as the parent of "library/x", and the size test demands a
  // name after it, so a submodule is never its own parent.
  const SubmoduleInfo* best = nullptr;
  for (const auto& s : subs)
    if (child.path.size() > s.path.size() + 1 && child.path.starts_with(s.path + "/") &&
        (!best || s.path.size() > best->path.size()))
      best = &s;
  return best;
}

// ---- Submodule changes: each one moved, given its combined commit and tagged,
// on one handle of the submodule.
Step change_submodule(std::string_view repo_path, const Checked& c, const SubmoduleInfo& s, Run& run,
                      const Progress& say) {
  const std::string& path = s.path;
  // Ends up at the end iterator when the plan sets no commit here. The checkout is then skipped,
  // but the submodule may still need a combined commit for its children, or a tag.
  const auto t = c.targets.find(path);
  auto sub = open_repo(joined_path(repo_path, path));
  // Worded as the step that would have met it first.
  if (!sub) return t != c.targets.end() ? in(path, sub.error()) : std::unexpected(sub.error());
  git_repository* repo = sub->get();
  if (t != c.targets.end()) {
    const std::string short_id = short7(t->second);
    say(fmt::format("Checking out {} at {}…", path, short_id));
    // Checks out the commit itself and not a branch, so HEAD is detached afterwards, as the
    // recorded `switch --detach` shows. That is why a combined commit needs the branch step
    // further down.
    auto out = checkout(repo, CheckoutTarget{CheckoutTarget::Kind::commit, oid_hex(t->second)});
    if (!out) return in(path, out.error());
    run.done.push_back(fmt::format("{} checked out at {}", path, short_id));
    run.commands.push_back(equiv::git({"-C", path, "switch", "--detach", short_id}));
  }

  std::vector<std::string> inner_paths;
  {
    // Read after the checkout above, so the children are compared with what the new commit records
    // and not with what the old one did.
    Tree tree = head_tree(repo);
    for (const auto& child : c.subs) {
      // Only direct children count: a deeper one is recorded by its own nearest parent, which came
      // earlier in `order`.
      if (closest_parent(c.subs, child) != &s) continue;
      std::string inner = child.path.substr(path.size() + 1);
      // The children were handled before this submodule, so their HEAD already includes any new
      // checkout or combined commit. A child whose HEAD can't be read is passed over.
      auto now = head_at(joined_path(repo_path, child.path));
      if (!now) continue;
      auto recorded = tree_id_at(tree.get(), inner);
      // Holds for children outside the plan too: one that already stood at another commit than the
      // recorded one goes into the combined commit as well.
      if (!recorded || !git_oid_equal(&*recorded, &*now)) inner_paths.push_back(inner);
    }
    if (!inner_paths.empty()) {
      git_object* hraw = nullptr;
      if (git_revparse_single(&hraw, repo, "HEAD^{commit}") != 0)
        return std::unexpected(fmt::format("{} has no commit", path));
      Object head(hraw);
      const git_oid at = *git_object_id(head.get());
      git_reference* braw = nullptr;
      // An existing branch of the target's name is accepted only when its tip is exactly HEAD;
      // switching to it would otherwise take the submodule off the commit it was just aligned to.
      // A missing one is created at HEAD. Either way the switch below changes the branch but not
      // the commit.
      if (git_branch_lookup(&braw, repo, c.target_branch.c_str(), GIT_BRANCH_LOCAL) == 0) {
        Reference existing(braw);
        const git_oid* tip = git_reference_target(existing.get());
        if (!tip || !git_oid_equal(tip, &at))
          return std::unexpected(fmt::format("{} already has a branch {} elsewhere: its combined commit can't go on it",
                                             path, c.target_branch));
      } else if (auto made = create_branch(repo, c.target_branch, oid_hex(at)); !made) {
        return in(path, made.error());
      }
    }
  }
  if (!inner_paths.empty()) {
    // The switch comes before the commit, so that the commit lands on the branch and not on a
    // detached HEAD, where no branch would hold it for the push.
    if (auto out = checkout(repo, CheckoutTarget{CheckoutTarget::Kind::branch, c.target_branch}); !out)
      return in(path, out.error());
    if (auto staged = stage_paths(repo, inner_paths); !staged) return in(path, staged.error());
    auto made = create_commit(repo, c.summary,
                              fmt::format("{} recorded at their aligned commits.", util::joined(inner_paths, ", ")),
                              c.name, c.email);
    if (!made) return in(path, made.error());
    say(fmt::format("{}: combined commit {} on {}", path, made->substr(0, 7), c.target_branch));
    run.done.push_back(fmt::format("{} got a combined commit on {}", path, c.target_branch));
    run.commands.push_back(equiv::git({"-C", path, "switch", "-c", c.target_branch}));
    run.commands.push_back(equiv::git({"-C", path, "commit", "-m", c.summary}));
    run.combined.push_back(path);
  }
  // Comes last because the tag goes on HEAD: the combined commit if one was made, else the commit
  // checked out above or the one the submodule was on. The tag's name serves as its message too.
  if (auto tag = c.tag_of(path)) {
    if (auto made = create_tag(repo, *tag, "HEAD", *tag, c.name, c.email); !made) return in(path, made.error());
    run.done.push_back(fmt::format("{} tagged {}", path, *tag));
    run.commands.push_back(equiv::git({"-C", path, "tag", "-a", *tag, "-m", *tag}));
  }
  return {};
}

// Where a submodule's commit goes out: a local branch that holds it and
// tracks a remote one, or the target branch that got its combined commit.
struct Outgoing {
  std::string branch;
  // The default stands for a target branch without an upstream; otherwise the upstream's name
  // replaces it.
  std::string remote = "origin";
  std::string remote_branch;
  bool has_upstream = false;
};

// Where the submodule's commit `at` goes out; nothing when it is on its server
// already. A failed walk of the remote or the local branches is an error,
// never taken for the end of the walk.
std::expected<std::optional<Outgoing>, std::string> outgoing(git_repository* sub, const std::string& path,
                                                             const git_oid& at, const Checked& c, const Run& run) {
  auto contains = [&](const git_oid& tip) {
    // libgit2 doesn't count a commit as its own descendant, so equal ids are tested first. A
    // negative result is an error and counts here as not containing the commit.
    return git_oid_equal(&tip, &at) || git_graph_descendant_of(sub, &tip, &at) == 1;
  };
  std::vector<git_oid> remote_tips;
  {
    auto refs = list_references(sub, "refs/remotes/*");
    if (!refs) return in(path, git::git_error(refs.error()));
    for (auto& step : *refs) {
      if (!step) return in(path, git::git_error(step.error()));
      // A symbolic reference such as refs/remotes/origin/HEAD has no direct target and is skipped;
      // the branch it points to is in the list by itself.
      if (const git_oid* id = git_reference_target(step->get())) remote_tips.push_back(*id);
    }
  }
  // Already on the server: only the tag, if any, goes out.
  if (std::any_of(remote_tips.begin(), remote_tips.end(), contains)) return std::nullopt;
  auto branches = list_branches(sub, GIT_BRANCH_LOCAL);
  if (!branches) return in(path, git::git_error(branches.error()));
  const bool was_combined = std::find(run.combined.begin(), run.combined.end(), path) != run.combined.end();
  for (auto& step : *branches) {
    if (!step) return in(path, git::git_error(step.error()));
    const git_oid* tip = git_reference_target(step->ref.get());
    const char* bname = step->name();
    if (!tip || !bname) continue;
    if (!contains(*tip)) continue;
    git_reference* uraw = nullptr;
    bool upstream = git_branch_upstream(&uraw, step->ref.get()) == 0;
    Reference up(uraw);
    // A branch that tracks nothing is passed over, unless it is the target branch and this run has
    // just put the combined commit on it. The first branch that fits is taken, in the order of the
    // listing.
    if (!upstream && !(bname == c.target_branch && was_combined)) continue;
    Outgoing out;
    out.branch = bname;
    out.has_upstream = upstream;
    if (upstream) {
      std::string shorthand = git_reference_shorthand(up.get());
      // Split at the first slash: "origin/feature/x" gives the remote "origin" and the branch
      // "feature/x", so slashes within the branch name survive.
      size_t slash = shorthand.find('/');
      out.remote = shorthand.substr(0, slash);
      out.remote_branch = slash == std::string::npos ? std::string() : shorthand.substr(slash + 1);
    } else {
      out.remote_branch = bname;
    }
    return out;
  }
  return std::unexpected(fmt::format(
      "{} at {} isn't on its server and on no branch that tracks one: push it from there first", path, short7(at)));
}

// ---- Pushes: each submodule's commit and tag, before the repository records
// them, on one handle of the submodule.
Step push_submodule(std::string_view repo_path, const Checked& c, const SubmoduleInfo& s, const RemoteAccess& access,
                    const std::string& prefix, Run& run, const Progress& say) {
  const std::string& path = s.path;
  auto sub = open_repo(joined_path(repo_path, path));
  if (!sub) return std::unexpected(sub.error());
  git_repository* repo = sub->get();
  std::optional<Outgoing> out;
  {
    // Without a commit there is nothing to send, nor a tag on it.
    git_object* hraw = nullptr;
    if (git_revparse_single(&hraw, repo, "HEAD^{commit}") != 0) return {};
    Object head(hraw);
    // HEAD is read anew here, after all changes, so this is the combined commit where one was
    // made. An empty result means that a remote-tracking branch already holds it and no branch has
    // to be pushed.
    auto found = outgoing(repo, path, *git_object_id(head.get()), c, run);
    if (!found) return std::unexpected(found.error());
    out = std::move(*found);
  }
  if (out) {
    say(fmt::format("Pushing {} ({})…", path, out->branch));
    auto pushed =
        push_branch(repo, out->branch, out->remote, out->remote_branch, !out->has_upstream, std::nullopt, access);
    if (!pushed) return in(path, pushed.error());
    run.done.push_back(fmt::format("{} pushed {}", path, out->branch));
    for (const auto& line : pushed->commands) run.commands.push_back(in_submodule(line, prefix, path));
  }
  auto it = c.item_of.find(path);
  // Independent of the branch push above: a commit that is already on the server can still carry a
  // new tag, which goes out here.
  if (it != c.item_of.end() && it->second->push_tag) {
    if (auto tag = c.tag_of(path)) {
      say(fmt::format("Pushing {}'s tag {}…", path, *tag));
      auto pushed = push_tag(repo, *tag, "origin", access);
      if (!pushed) return in(path, pushed.error());
      run.done.push_back(fmt::format("{} pushed tag {}", path, *tag));
      run.commands.push_back(prefix + equiv::git({"-C", path, "push", "origin", "tag", *tag}));
    }
  }
  return {};
}

// ---- The repository's commit: its top-level submodules recorded on the target branch.
std::expected<std::string, std::string> commit_repository(git_repository* repo, std::string_view repo_path,
                                                          const Checked& c, Run& run, std::vector<std::string>& kept) {
  // They differ only when the plan gave a new branch, whose name `check` found unused. It starts
  // at HEAD, so the comparison with HEAD's tree below gives the same result on either branch.
  if (c.target_branch != c.current) {
    if (auto made = create_branch(repo, c.target_branch, "HEAD"); !made) return std::unexpected(made.error());
    if (auto out = checkout(repo, CheckoutTarget{CheckoutTarget::Kind::branch, c.target_branch}); !out)
      return std::unexpected(out.error());
    run.commands.push_back(equiv::git({"switch", "-c", c.target_branch}));
  }
  {
    Tree tree = head_tree(repo);
    for (const auto& s : c.subs) {
      // Deeper submodules are recorded by the combined commits of their parents; this repository's
      // tree holds only the top level. Each of those is compared, planned or not, so one that had
      // moved before the run is recorded too.
      if (s.depth != 1) continue;
      auto now = head_at(joined_path(repo_path, s.path));
      if (!now) continue;
      auto recorded = tree_id_at(tree.get(), s.path);
      if (!recorded || !git_oid_equal(&*recorded, &*now)) kept.push_back(s.path);
    }
  }
  // Ends the run instead of making an empty commit. Submodules may have been tagged or pushed by
  // now, and the caller's `run.fail` then lists that.
  if (kept.empty())
    return std::unexpected(std::string("nothing to record: every submodule is at the commit this repository records"));
  if (auto staged = stage_paths(repo, kept); !staged) return std::unexpected(staged.error());
  auto made = create_commit(repo, c.summary, c.description, c.name, c.email);
  if (!made) return std::unexpected(made.error());
  // The "--" keeps a path that starts with a dash from being read as an option when the line is
  // run by hand.
  std::vector<std::string> add{"add", "--"};
  add.insert(add.end(), kept.begin(), kept.end());
  run.commands.push_back(equiv::git(add));
  run.commands.push_back(equiv::git({"commit", "-m", c.summary}));
  return made->substr(0, 7);
}

}  // namespace

std::expected<equiv::Done, std::string> align_submodules(std::string_view repo_path, const AlignPlan& plan,
                                                         const RemoteAccess& access, const Progress& progress) {
  // The caller may pass an empty `progress`. The stages get this wrapper and can report without
  // testing for that.
  auto say = [&](const std::string& text) {
    if (progress) progress(text);
  };
  auto checked = check(repo_path, plan);
  if (!checked) return std::unexpected(checked.error());
  const Checked& c = *checked;

  // From here on every failure keeps what was done and says so, through `run`.
  Run run;
  for (const SubmoduleInfo* s : c.order)
    if (auto changed = change_submodule(repo_path, c, *s, run, say); !changed) return run.fail(changed.error());

  const std::string prefix = equiv::ssh_prefix(access.ssh_key_path, access.use_agent);
  // Starts only after every submodule has been changed, so a failure in any of those changes stops
  // the run before anything is sent. Deepest first again: a child's commit is on its server before
  // the parent's commit that records it.
  if (plan.push) {
    for (const SubmoduleInfo* s : c.order)
      if (auto pushed = push_submodule(repo_path, c, *s, access, prefix, run, say); !pushed)
        return run.fail(pushed.error());
  }

  say("Committing the repository…");
  std::vector<std::string> kept;
  std::string short_id;
  {
    // The commit and its tag are one stage, on one handle.
    auto repo = open_repo(repo_path);
    if (!repo) return run.fail(repo.error());
    // `kept` is filled by the call with the recorded paths; its size goes into the closing
    // message.
    auto committed = commit_repository(repo->get(), repo_path, c, run, kept);
    if (!committed) return run.fail(committed.error());
    short_id = *committed;
    // The repository's commit is made: what fails now leaves it, and says so.
    if (c.repo_tag) {
      if (auto tagged = create_tag(repo->get(), *c.repo_tag, "HEAD", *c.repo_tag, c.name, c.email); !tagged)
        return std::unexpected(
            fmt::format("Committed {} on {}, but its tag failed: {}", short_id, c.target_branch, tagged.error()));
      run.commands.push_back(equiv::git({"tag", "-a", *c.repo_tag, "-m", *c.repo_tag}));
    }
  }
  std::string message =
      fmt::format("Aligned {} on {} in {}", plural(kept.size(), "submodule"), c.target_branch, short_id);
  if (c.repo_tag) message += fmt::format(", tagged {}", *c.repo_tag);

  if (plan.push) {
    say(fmt::format("Pushing {}…", c.target_branch));
    auto push_failed = [&](const std::string& e) {
      return std::unexpected(fmt::format("Committed {} on {}, but its push failed: {}", short_id, c.target_branch, e));
    };
    // The push is a stage of its own, on a handle opened after the commit.
    auto repo = open_repo(repo_path);
    if (!repo) return push_failed(repo.error());
    bool has_upstream = false;
    {
      // A failed lookup of the branch or of its upstream leaves `has_upstream` false. `uraw` is
      // then still null, which git_reference_free accepts.
      git_reference* braw = nullptr;
      if (git_branch_lookup(&braw, repo->get(), c.target_branch.c_str(), GIT_BRANCH_LOCAL) == 0) {
        Reference b(braw);
        git_reference* uraw = nullptr;
        has_upstream = git_branch_upstream(&uraw, b.get()) == 0;
        git_reference_free(uraw);
      }
    }
    auto pushed =
        push_branch(repo->get(), c.target_branch, "origin", c.target_branch, !has_upstream, std::nullopt, access);
    if (!pushed) return push_failed(pushed.error());
    run.commands.insert(run.commands.end(), pushed->commands.begin(), pushed->commands.end());
    // The tag follows its branch, so a failure here can say that the commit itself has been
    // pushed.
    if (c.repo_tag && plan.push_tag) {
      auto tag_pushed = push_tag(repo->get(), *c.repo_tag, "origin", access);
      if (!tag_pushed)
        return std::unexpected(fmt::format("Committed and pushed {} on {}, but its tag's push failed: {}", short_id,
                                           c.target_branch, tag_pushed.error()));
      run.commands.push_back(prefix + equiv::git({"push", "origin", "tag", *c.repo_tag}));
    }
    message += ", everything pushed";
  }
  // The full stop comes last because the tag and push parts are appended only when they apply.
  message += ".";
  return equiv::Done{message, run.commands};
}

}  // namespace git
