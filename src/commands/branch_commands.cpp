// Checking out, and changing local branches and tags.
#include "commands/branch_commands.hpp"

#include "commands/answer.hpp"
#include "commands/handlers.hpp"

#include "git/change/branch_ops.hpp"
#include "git/change/tags.hpp"
#include "lib/state/app_state.hpp"
#include "util/json/text.hpp"

namespace commands {

// Uses the job manager directly where the other commands here go through `in_slot`, because the
// result is a `CheckoutOutcome` and not a `DoneResult`. The follow-up runs inside the same
// exclusive call, so no other exclusive job on this repository comes between it and the checkout.
std::expected<git::CheckoutOutcome, std::string> checkout(lib::AppState& state, std::string path,
                                                          git::CheckoutTarget target) {
  using Result = std::expected<git::CheckoutOutcome, std::string>;
  return state.jobs.exclusive(path, [&]() -> Result {
    // Created before the checkout and asked after it. Keep that order: once the checkout has run,
    // the state before it can no longer be read.
    FollowUp follow_up(path);
    auto out = git::checkout(path, target);
    // A failed checkout returns its error as it is, with no follow-up.
    if (!out) return out;
    // Also after an unchanged checkout: submodules may still lag behind.
    Done follow = follow_up.after(state, path, Done{});
    // Appended behind the checkout's own commands, so the list reads in the order in which things
    // ran.
    for (auto& line : follow.commands) out->commands.push_back(std::move(line));
    // Trimmed first, so a message of nothing but blanks or line breaks leaves the note as the
    // checkout set it; any other message replaces it.
    std::string note(util::trim(follow.message));
    if (!note.empty()) out->note = std::move(note);
    return out;
  });
}

// The value `git::create_branch` returns, not the `name` passed in, supplies both the message and
// the command shown, so the two agree with what was made. On failure neither is built.
DoneResult create_branch(lib::AppState& state, std::string path, std::string name, std::string at) {
  return in_slot(state, path, [&]() -> DoneResult {
    auto made = git::create_branch(path, name, at);
    if (!made) return std::unexpected(made.error());
    return Done{*made, {git::create_branch_command(*made, at)}};
  });
}

DoneResult rename_branch(lib::AppState& state, std::string path, std::string branch, std::string name) {
  // The git function already returns a full `DoneResult` with message and commands, so it passes
  // through unchanged; deleting, tracking and untracking work the same way.
  return in_slot(state, path, [&] { return git::rename_branch(path, branch, name); });
}

DoneResult delete_branch(lib::AppState& state, std::string path, std::string branch) {
  return in_slot(state, path, [&] { return git::delete_branch(path, branch); });
}

DoneResult track_branch(lib::AppState& state, std::string path, std::string branch, std::string upstream) {
  return in_slot(state, path, [&] { return git::track_branch(path, branch, upstream); });
}

DoneResult untrack_branch(lib::AppState& state, std::string path, std::string branch) {
  return in_slot(state, path, [&] { return git::untrack_branch(path, branch); });
}

// Like creating a branch: the returned value becomes the message, and the command is built from it
// together with the arguments used for the tag itself. Pass a new option to both calls, or the
// command shown will differ from what was done.
DoneResult create_tag(lib::AppState& state, std::string path, std::string name, std::string at, std::string message,
                      std::string tagger_name, std::string tagger_email) {
  return in_slot(state, path, [&]() -> DoneResult {
    auto made = git::create_tag(path, name, at, message, tagger_name, tagger_email);
    if (!made) return std::unexpected(made.error());
    return Done{*made, {git::tag_command(*made, at, message, tagger_name, tagger_email)}};
  });
}

DoneResult delete_tag(lib::AppState& state, std::string path, std::string tag) {
  return in_slot(state, path, [&] { return git::delete_tag(path, tag); });
}

}  // namespace commands

namespace commands::handlers {

// Arguments are read before the application state is asked for, and the handlers below keep that
// order. The outcome has a JSON form of its own and goes through `answer`; the other commands
// return a `DoneResult` and use `equiv::answer`.
Answer checkout(Context& c, const keys::checkout& a) {
  auto path = a.get<"path">();
  auto target = a.get<"target">();
  TRY_ARG(state, commands::app_state(c));
  return answer(commands::checkout(*state, std::move(path), std::move(target)));
}

Answer create_branch(Context& c, const keys::create_branch& a) {
  auto path = a.get<"path">();
  auto name = a.get<"name">();
  auto at = a.get<"at">();
  TRY_ARG(state, commands::app_state(c));
  return equiv::answer(commands::create_branch(*state, std::move(path), std::move(name), std::move(at)));
}

// `branch` is the existing name and `name` the new one: renaming "main" to "trunk" sends branch
// "main" and name "trunk". Both are plain strings, so the compiler does not notice a swap.
Answer rename_branch(Context& c, const keys::rename_branch& a) {
  auto path = a.get<"path">();
  auto branch = a.get<"branch">();
  auto name = a.get<"name">();
  TRY_ARG(state, commands::app_state(c));
  return equiv::answer(commands::rename_branch(*state, std::move(path), std::move(branch), std::move(name)));
}

Answer delete_branch(Context& c, const keys::delete_branch& a) {
  auto path = a.get<"path">();
  auto branch = a.get<"branch">();
  TRY_ARG(state, commands::app_state(c));
  return equiv::answer(commands::delete_branch(*state, std::move(path), std::move(branch)));
}

// Here too the order matters: the local branch comes first, then the upstream it is to follow.
Answer track_branch(Context& c, const keys::track_branch& a) {
  auto path = a.get<"path">();
  auto branch = a.get<"branch">();
  auto upstream = a.get<"upstream">();
  TRY_ARG(state, commands::app_state(c));
  return equiv::answer(commands::track_branch(*state, std::move(path), std::move(branch), std::move(upstream)));
}

Answer untrack_branch(Context& c, const keys::untrack_branch& a) {
  auto path = a.get<"path">();
  auto branch = a.get<"branch">();
  TRY_ARG(state, commands::app_state(c));
  return equiv::answer(commands::untrack_branch(*state, std::move(path), std::move(branch)));
}

// The page's keys are in camel case, "taggerName" and "taggerEmail", unlike the variables; they
// must match the declared key set. Six strings follow the state in one call, so check their order
// against the declaration when changing it.
Answer create_tag(Context& c, const keys::create_tag& a) {
  auto path = a.get<"path">();
  auto name = a.get<"name">();
  auto at = a.get<"at">();
  auto message = a.get<"message">();
  auto tagger_name = a.get<"taggerName">();
  auto tagger_email = a.get<"taggerEmail">();
  TRY_ARG(state, commands::app_state(c));
  return equiv::answer(commands::create_tag(*state, std::move(path), std::move(name), std::move(at), std::move(message),
                                            std::move(tagger_name), std::move(tagger_email)));
}

Answer delete_tag(Context& c, const keys::delete_tag& a) {
  auto path = a.get<"path">();
  auto tag = a.get<"tag">();
  TRY_ARG(state, commands::app_state(c));
  // The strings are moved because this is their last use; read them before this line if a later
  // change needs them.
  return equiv::answer(commands::delete_tag(*state, std::move(path), std::move(tag)));
}

}  // namespace commands::handlers
