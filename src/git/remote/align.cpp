#include "git/remote/align.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <map>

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

bool blank(const std::optional<std::string>& s) { return !s || util::trim(*s).empty(); }

// First line (a carriage return before its line feed dropped) and the rest.
std::pair<std::string, std::string> split_message(std::string_view message) {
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
  return Tree(reinterpret_cast<git_tree*>(raw));
}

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

json::Result<AlignPlan> read_align_plan(const json::Node& n) {
  AlignPlan plan;
  std::optional<bool> push_tag;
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

std::expected<equiv::Done, std::string> align_submodules(std::string_view repo_path, const AlignPlan& plan,
                                                         std::optional<std::filesystem::path> ssh_key_path,
                                                         bool use_agent, hostkeys::KnownHosts& known_hosts,
                                                         AskPassphrase ask_passphrase, AskTrust ask_trust,
                                                         const Progress& progress) {
  auto say = [&](const std::string& text) {
    if (progress) progress(text);
  };
  // ---- Checks: nothing changes until every one has passed.
  const std::string name(util::trim(plan.author_name));
  const std::string email(util::trim(plan.author_email));
  if (name.empty() || email.empty())
    return std::unexpected(std::string("no commit identity: set a name and email on the profile"));
  const auto [summary, description] = split_message(plan.message);
  if (summary.empty()) return std::unexpected(std::string("the commit message must not be empty"));

  std::string current;
  {
    auto repo = open_repo(repo_path);
    if (!repo) return std::unexpected(repo.error());
    git_reference* raw = nullptr;
    const char* shorthand = nullptr;
    Reference head;
    if (git_repository_head(&raw, repo->get()) == 0) {
      head.reset(raw);
      if (git_reference_is_branch(head.get())) shorthand = git_reference_shorthand(head.get());
    }
    if (!shorthand || !util::valid_utf8(shorthand))
      return std::unexpected(std::string("check out a branch in the repository first: the commit goes on it"));
    current = shorthand;
  }

  std::string target_branch = current;
  if (!blank(plan.new_branch)) {
    auto checked = ref_name("branch", *plan.new_branch);
    if (!checked) return std::unexpected(checked.error());
    auto repo = open_repo(repo_path);
    if (!repo) return std::unexpected(repo.error());
    if (ref_exists(repo->get(), "refs/heads/" + *checked))
      return std::unexpected(fmt::format("a branch named {} already exists", *checked));
    target_branch = *checked;
  }

  auto changes = working_changes(repo_path);
  if (!changes) return std::unexpected(changes.error());
  if (!changes->staged.empty())
    return std::unexpected(std::string(
        "the repository has staged changes: commit or unstage them first, so they don't go into this commit"));

  auto listed = list_submodules(repo_path);
  if (!listed) return std::unexpected(listed.error());
  const std::vector<SubmoduleInfo>& subs = *listed;

  std::map<std::string, git_oid> targets;
  std::map<std::string, const AlignItem*> item_of;
  for (const auto& item : plan.items) {
    auto entry = std::find_if(subs.begin(), subs.end(), [&](const SubmoduleInfo& s) { return s.path == item.path; });
    if (entry == subs.end()) return std::unexpected(fmt::format("{} isn't a submodule here", item.path));
    if (entry->state == "changed")
      return std::unexpected(
          fmt::format("{} has changes of its own: commit, stash or discard them in it first", item.path));
    if (entry->state == "not_set_up")
      return std::unexpected(fmt::format("{} isn't set up here: Update it first", item.path));
    item_of.emplace(item.path, &item);
    if (item.commit) {
      auto sub = open_repo(joined_path(repo_path, item.path));
      if (!sub) return std::unexpected(sub.error());
      auto commit = find_commit_by_id(sub->get(), *item.commit);
      if (!commit) return std::unexpected(fmt::format("{} has no commit {}", item.path, *item.commit));
      targets[item.path] = *git_commit_id(commit->get());
    }
    if (!blank(item.tag)) {
      auto sub = open_repo(joined_path(repo_path, item.path));
      if (!sub) return std::unexpected(sub.error());
      auto tag = ref_name("tag", *item.tag);
      if (!tag) return std::unexpected(tag.error());
      if (ref_exists(sub->get(), "refs/tags/" + *tag))
        return std::unexpected(fmt::format("{} already has a tag {}", item.path, *tag));
    }
  }
  std::optional<std::string> repo_tag;
  if (!blank(plan.tag)) {
    auto tag = ref_name("tag", *plan.tag);
    if (!tag) return std::unexpected(tag.error());
    auto repo = open_repo(repo_path);
    if (!repo) return std::unexpected(repo.error());
    if (ref_exists(repo->get(), "refs/tags/" + *tag))
      return std::unexpected(fmt::format("the repository already has a tag {}", *tag));
    repo_tag = *tag;
  }
  // Every submodule is opened below, planned or not: one that cannot be opened
  // ends the run here, before the first change, instead of halfway through.
  for (const auto& s : subs) {
    auto sub = open_repo(joined_path(repo_path, s.path));
    if (!sub) return std::unexpected(sub.error());
  }

  // ---- Changes: kept after a failure, which names what was done.
  std::vector<std::string> done;
  std::vector<std::string> combined;
  std::vector<std::string> commands;
  auto fail = [&](const std::string& e) {
    if (done.empty()) return std::unexpected(fmt::format("{}. Nothing was changed.", e));
    return std::unexpected(
        fmt::format("{}. Done before it: {}. The repository itself wasn't committed.", e, util::joined(done, "; ")));
  };
  auto fail_in = [&](const std::string& path, const std::string& e) { return fail(fmt::format("{}: {}", path, e)); };
  auto tag_of = [&](const std::string& path) -> std::optional<std::string> {
    auto it = item_of.find(path);
    if (it == item_of.end() || blank(it->second->tag)) return std::nullopt;
    return std::string(util::trim(*it->second->tag));
  };

  std::vector<const SubmoduleInfo*> order;
  for (const auto& s : subs) order.push_back(&s);
  std::stable_sort(order.begin(), order.end(),
                   [](const SubmoduleInfo* a, const SubmoduleInfo* b) { return a->depth > b->depth; });
  auto closest_parent = [&](const SubmoduleInfo& child) -> const SubmoduleInfo* {
    const SubmoduleInfo* best = nullptr;
    for (const auto& s : subs)
      if (child.path.size() > s.path.size() + 1 && child.path.starts_with(s.path + "/") &&
          (!best || s.path.size() > best->path.size()))
        best = &s;
    return best;
  };

  for (const SubmoduleInfo* s : order) {
    const std::string& path = s->path;
    const std::string folder = joined_path(repo_path, path);
    if (auto t = targets.find(path); t != targets.end()) {
      const std::string short_id = short7(t->second);
      say(fmt::format("Checking out {} at {}…", path, short_id));
      auto out = checkout(folder, CheckoutTarget{CheckoutTarget::Kind::commit, oid_hex(t->second)});
      if (!out) return fail_in(path, out.error());
      done.push_back(fmt::format("{} checked out at {}", path, short_id));
      commands.push_back(equiv::git({"-C", path, "switch", "--detach", short_id}));
    }

    std::vector<std::string> inner_paths;
    {
      auto sub = open_repo(folder);
      if (!sub) return std::unexpected(sub.error());
      Tree tree = head_tree(sub->get());
      for (const auto& child : subs) {
        if (closest_parent(child) != s) continue;
        std::string inner = child.path.substr(path.size() + 1);
        auto now = head_at(joined_path(repo_path, child.path));
        if (!now) continue;
        auto recorded = tree_id_at(tree.get(), inner);
        if (!recorded || !git_oid_equal(&*recorded, &*now)) inner_paths.push_back(inner);
      }
      if (!inner_paths.empty()) {
        git_object* hraw = nullptr;
        if (git_revparse_single(&hraw, sub->get(), "HEAD^{commit}") != 0)
          return fail(fmt::format("{} has no commit", path));
        Object head(hraw);
        const git_oid at = *git_object_id(head.get());
        git_reference* braw = nullptr;
        if (git_branch_lookup(&braw, sub->get(), target_branch.c_str(), GIT_BRANCH_LOCAL) == 0) {
          Reference existing(braw);
          const git_oid* tip = git_reference_target(existing.get());
          if (!tip || !git_oid_equal(tip, &at))
            return fail(fmt::format("{} already has a branch {} elsewhere: its combined commit can't go on it", path,
                                    target_branch));
        } else if (auto made = create_branch(folder, target_branch, oid_hex(at)); !made) {
          return fail_in(path, made.error());
        }
      }
    }
    if (!inner_paths.empty()) {
      if (auto out = checkout(folder, CheckoutTarget{CheckoutTarget::Kind::branch, target_branch}); !out)
        return fail_in(path, out.error());
      if (auto staged = stage_paths(folder, inner_paths); !staged) return fail_in(path, staged.error());
      auto made = create_commit(folder, summary,
                                fmt::format("{} recorded at their aligned commits.", util::joined(inner_paths, ", ")),
                                name, email);
      if (!made) return fail_in(path, made.error());
      say(fmt::format("{}: combined commit {} on {}", path, made->substr(0, 7), target_branch));
      done.push_back(fmt::format("{} got a combined commit on {}", path, target_branch));
      commands.push_back(equiv::git({"-C", path, "switch", "-c", target_branch}));
      commands.push_back(equiv::git({"-C", path, "commit", "-m", summary}));
      combined.push_back(path);
    }
    if (auto tag = tag_of(path)) {
      if (auto made = create_tag(folder, *tag, "HEAD", *tag, name, email); !made) return fail_in(path, made.error());
      done.push_back(fmt::format("{} tagged {}", path, *tag));
      commands.push_back(equiv::git({"-C", path, "tag", "-a", *tag, "-m", *tag}));
    }
  }

  const std::string prefix = equiv::ssh_prefix(ssh_key_path, use_agent);
  if (plan.push) {
    for (const SubmoduleInfo* s : order) {
      const std::string& path = s->path;
      const std::string folder = joined_path(repo_path, path);
      std::optional<std::string> push_branch_name;
      std::string remote = "origin";
      std::string remote_branch;
      bool has_upstream = false;
      {
        auto sub = open_repo(folder);
        if (!sub) return std::unexpected(sub.error());
        git_object* hraw = nullptr;
        if (git_revparse_single(&hraw, sub->get(), "HEAD^{commit}") != 0) continue;
        Object head(hraw);
        const git_oid at = *git_object_id(head.get());
        std::vector<git_oid> remote_tips;
        {
          auto refs = list_references(sub->get(), "refs/remotes/*");
          if (!refs) return std::unexpected(git::git_error(refs.error()));
          for (auto& step : *refs) {
            if (!step) return std::unexpected(git::git_error(step.error()));
            if (const git_oid* id = git_reference_target(step->get())) remote_tips.push_back(*id);
          }
        }
        auto contains = [&](const git_oid& tip) {
          return git_oid_equal(&tip, &at) || git_graph_descendant_of(sub->get(), &tip, &at) == 1;
        };
        if (std::any_of(remote_tips.begin(), remote_tips.end(), contains)) {
          // Already on the server: only the tag, if any, goes out.
        } else {
          auto branches = list_branches(sub->get(), GIT_BRANCH_LOCAL);
          if (!branches) return std::unexpected(git::git_error(branches.error()));
          const bool was_combined = std::find(combined.begin(), combined.end(), path) != combined.end();
          for (auto& step : *branches) {
            if (!step) break;
            const git_oid* tip = git_reference_target(step->ref.get());
            const char* bname = step->name();
            if (!tip || !bname) continue;
            if (!contains(*tip)) continue;
            git_reference* uraw = nullptr;
            bool upstream = git_branch_upstream(&uraw, step->ref.get()) == 0;
            Reference up(uraw);
            if (!upstream && !(bname == target_branch && was_combined)) continue;
            push_branch_name = bname;
            has_upstream = upstream;
            if (upstream) {
              std::string shorthand = git_reference_shorthand(up.get());
              size_t slash = shorthand.find('/');
              remote = shorthand.substr(0, slash);
              remote_branch = slash == std::string::npos ? std::string() : shorthand.substr(slash + 1);
            } else {
              remote_branch = bname;
            }
            break;
          }
          if (!push_branch_name)
            return fail(
                fmt::format("{} at {} isn't on its server and on no branch that tracks one: push it from there first",
                            path, short7(at)));
        }
      }
      if (push_branch_name) {
        say(fmt::format("Pushing {} ({})…", path, *push_branch_name));
        auto pushed = push_branch(folder, *push_branch_name, remote, remote_branch, !has_upstream, std::nullopt,
                                  ssh_key_path, use_agent, known_hosts, ask_passphrase, ask_trust);
        if (!pushed) return fail_in(path, pushed.error());
        done.push_back(fmt::format("{} pushed {}", path, *push_branch_name));
        for (const auto& line : pushed->commands) commands.push_back(in_submodule(line, prefix, path));
      }
      auto it = item_of.find(path);
      if (it != item_of.end() && it->second->push_tag) {
        if (auto tag = tag_of(path)) {
          say(fmt::format("Pushing {}'s tag {}…", path, *tag));
          auto pushed =
              push_tag(folder, *tag, "origin", ssh_key_path, use_agent, known_hosts, ask_passphrase, ask_trust);
          if (!pushed) return fail_in(path, pushed.error());
          done.push_back(fmt::format("{} pushed tag {}", path, *tag));
          commands.push_back(prefix + equiv::git({"-C", path, "push", "origin", "tag", *tag}));
        }
      }
    }
  }

  say("Committing the repository…");
  if (target_branch != current) {
    if (auto made = create_branch(repo_path, target_branch, "HEAD"); !made) return fail(made.error());
    if (auto out = checkout(repo_path, CheckoutTarget{CheckoutTarget::Kind::branch, target_branch}); !out)
      return fail(out.error());
    commands.push_back(equiv::git({"switch", "-c", target_branch}));
  }
  std::vector<std::string> kept;
  {
    auto repo = open_repo(repo_path);
    if (!repo) return std::unexpected(repo.error());
    Tree tree = head_tree(repo->get());
    for (const auto& s : subs) {
      if (s.depth != 1) continue;
      auto now = head_at(joined_path(repo_path, s.path));
      if (!now) continue;
      auto recorded = tree_id_at(tree.get(), s.path);
      if (!recorded || !git_oid_equal(&*recorded, &*now)) kept.push_back(s.path);
    }
  }
  if (kept.empty()) return fail("nothing to record: every submodule is at the commit this repository records");
  if (auto staged = stage_paths(repo_path, kept); !staged) return fail(staged.error());
  auto made = create_commit(repo_path, summary, description, name, email);
  if (!made) return fail(made.error());
  const std::string short_id = made->substr(0, 7);
  std::vector<std::string> add{"add", "--"};
  add.insert(add.end(), kept.begin(), kept.end());
  commands.push_back(equiv::git(add));
  commands.push_back(equiv::git({"commit", "-m", summary}));
  if (repo_tag) {
    if (auto tagged = create_tag(repo_path, *repo_tag, "HEAD", *repo_tag, name, email); !tagged)
      return fail(tagged.error());
    commands.push_back(equiv::git({"tag", "-a", *repo_tag, "-m", *repo_tag}));
  }
  std::string message =
      fmt::format("Aligned {} on {} in {}", plural(kept.size(), "submodule"), target_branch, short_id);
  if (repo_tag) message += fmt::format(", tagged {}", *repo_tag);

  if (plan.push) {
    say(fmt::format("Pushing {}…", target_branch));
    bool has_upstream = false;
    {
      auto repo = open_repo(repo_path);
      if (!repo) return std::unexpected(repo.error());
      git_reference* braw = nullptr;
      if (git_branch_lookup(&braw, repo->get(), target_branch.c_str(), GIT_BRANCH_LOCAL) == 0) {
        Reference b(braw);
        git_reference* uraw = nullptr;
        has_upstream = git_branch_upstream(&uraw, b.get()) == 0;
        git_reference_free(uraw);
      }
    }
    auto pushed = push_branch(repo_path, target_branch, "origin", target_branch, !has_upstream, std::nullopt,
                              ssh_key_path, use_agent, known_hosts, ask_passphrase, ask_trust);
    if (!pushed)
      return std::unexpected(
          fmt::format("Committed {} on {}, but its push failed: {}", short_id, target_branch, pushed.error()));
    commands.insert(commands.end(), pushed->commands.begin(), pushed->commands.end());
    if (repo_tag && plan.push_tag) {
      auto tag_pushed =
          push_tag(repo_path, *repo_tag, "origin", ssh_key_path, use_agent, known_hosts, ask_passphrase, ask_trust);
      if (!tag_pushed)
        return std::unexpected(fmt::format("Committed and pushed {} on {}, but its tag's push failed: {}", short_id,
                                           target_branch, tag_pushed.error()));
      commands.push_back(prefix + equiv::git({"push", "origin", "tag", *repo_tag}));
    }
    message += ", everything pushed";
  }
  message += ".";
  return equiv::Done{message, commands};
}

}  // namespace git
