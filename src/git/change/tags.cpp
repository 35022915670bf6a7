/*
 * Creates and deletes tags, and builds the git command that matches a creation. A blank message
 * decides the kind in both create_tag and tag_command: blank gives a lightweight tag, anything
 * else an annotated one with a tagger. The two trim their input alike and must go on choosing
 * alike, or the command shown would differ from what was done.
 */
#include "git/change/tags.hpp"

#include <fmt/format.h>

#include "git/change/branch_ops.hpp"
#include "git/core/repo.hpp"
#include "git/core/git_error.hpp"
#include "util/json/text.hpp"

namespace git {

namespace {

// One failure value that converts to each of the result types used here, whatever they hold on
// success.
std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

// Makes an owned string, since a string_view need not end in the NUL that the library's C
// functions expect.
std::string trimmed(std::string_view s) { return std::string(util::trim(s)); }

}  // namespace

std::expected<std::string, std::string> create_tag(std::string_view path, std::string_view name, std::string_view at,
                                                   std::string_view message, std::string_view tagger_name,
                                                   std::string_view tagger_email) {
  auto repo = open_repo(path);
  if (!repo) return fail(repo.error());
  return create_tag(repo->get(), name, at, message, tagger_name, tagger_email);
}

std::expected<std::string, std::string> create_tag(git_repository* repo, std::string_view name, std::string_view at,
                                                   std::string_view message, std::string_view tagger_name,
                                                   std::string_view tagger_email) {
  // The checked name is used from here on and returned, so callers should show that and not their
  // own input.
  auto checked = ref_name("tag", name);
  if (!checked) return fail(checked.error());
  {
    // The full reference name limits the lookup to tags, so a branch of the same name doesn't
    // block it.
    const std::string full = "refs/tags/" + *checked;
    git_reference* raw = nullptr;
    if (git_reference_lookup(&raw, repo, full.c_str()) == 0) {
      Reference existing(raw);
      return fail(fmt::format("a tag named {} already exists", *checked));
    }
  }
  auto commit = commit_at(repo, at);
  if (!commit) return fail(commit.error());
  const auto* target = reinterpret_cast<const git_object*>(commit->get());

  const std::string text = trimmed(message);
  git_oid made;
  if (text.empty()) {
    // A lightweight tag is just a reference to the commit, so no tagger is needed. The last
    // argument, 0, refuses to overwrite, which also covers a tag made since the lookup.
    if (int rc = git_tag_create_lightweight(&made, repo, checked->c_str(), target, 0); rc != 0)
      return fail(git::git_error(rc));
    return std::move(*checked);
  }
  const std::string who = trimmed(tagger_name);
  const std::string email = trimmed(tagger_email);
  if (who.empty() || email.empty())
    return fail("no identity for an annotated tag: set a name and email on the profile, or leave the message empty");
  git_signature* raw = nullptr;
  // c_str() ends at the first NUL, so a name holding one would be cut short without notice; it is
  // refused first.
  if (util::has_nul(who) || util::has_nul(email) || git_signature_now(&raw, who.c_str(), email.c_str()) != 0)
    return fail(fmt::format("invalid identity: {}", git::git_message()));
  Signature tagger(raw);
  // Ends the text with a newline as git does for "-m", so "v1" is stored as "v1" and a line end.
  const std::string stored = text + "\n";
  if (int rc = git_tag_create(&made, repo, checked->c_str(), target, tagger.get(), stored.c_str(), 0); rc != 0)
    return fail(git::git_error(rc));
  return std::move(*checked);
}

std::string tag_command(std::string_view name, std::string_view at, std::string_view message,
                        std::string_view tagger_name, std::string_view tagger_email) {
  const std::string text = trimmed(message);
  if (text.empty()) return equiv::git({"tag", trimmed(name), trimmed(at)});
  return equiv::git_as(trimmed(tagger_name), trimmed(tagger_email),
                       {"tag", "-a", trimmed(name), "-m", text, trimmed(at)});
}

std::expected<equiv::Done, std::string> delete_tag(std::string_view path, std::string_view tag) {
  auto repo = open_repo(path);
  if (!repo) return fail(repo.error());
  return delete_tag(repo->get(), tag);
}

std::expected<equiv::Done, std::string> delete_tag(git_repository* repo, std::string_view tag) {
  auto none = [&] { return fail(fmt::format("no such tag: {}", tag)); };
  // The prefix keeps a bare name such as "HEAD" from resolving to something that isn't a tag.
  const std::string full = fmt::format("refs/tags/{}", tag);
  // Cut at a NUL, the name could match a different, shorter tag and delete that one.
  if (util::has_nul(full)) return none();
  git_object* obj = nullptr;
  if (git_revparse_single(&obj, repo, full.c_str()) != 0) return none();
  Object o(obj);
  // An annotated tag is an object of its own; peeling follows it to the commit, and a lightweight
  // tag is there already.
  git_object* peeled = nullptr;
  if (git_object_peel(&peeled, o.get(), GIT_OBJECT_COMMIT) != 0) return none();
  Commit commit(reinterpret_cast<git_commit*>(peeled));
  // Taken before the deletion, while the tag still leads to the commit; the message needs it so
  // the tag can be made again.
  const std::string was = short7(*git_commit_id(commit.get()));
  const std::string name(tag);
  if (git_tag_delete(repo, name.c_str()) != 0) return fail(git::git_message());
  return equiv::Done{fmt::format("Deleted tag {} (it was at {}).", tag, was), {equiv::git({"tag", "-d", name})}};
}

}  // namespace git
