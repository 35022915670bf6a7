// Merging, picking, reverting, resetting and undoing.
#include "commands/merge_commands.hpp"

#include "commands/handlers.hpp"
#include "git/core/index_lock.hpp"
#include "git/change/kept.hpp"
#include "git/change/merge.hpp"
#include "git/change/pick.hpp"
#include "git/change/reset.hpp"
#include "lib/state/app_state.hpp"

namespace commands {

// Hands with_follow_up_on the same merge in two forms, one for an open repository handle and one
// for the path. Both must pass the same arguments in the same order, or the outcome would depend
// on which form runs. The lambdas capture this call's parameters by reference, so they are good
// only until it returns.
DoneResult merge_into(lib::AppState& state, std::string path, std::optional<std::string> target, std::string source,
                      std::string author_name, std::string author_email, bool start_conflicts, bool no_ff) {
  return with_follow_up_on(
      state, path,
      [&](git_repository* repo) {
        return git::merge_into(repo, path, target, source, author_name, author_email, start_conflicts, no_ff);
      },
      [&] { return git::merge_into(path, target, source, author_name, author_email, start_conflicts, no_ff); });
}

DoneResult abort_merge(lib::AppState& state, std::string path) {
  return with_follow_up_on(
      state, path, [&](git_repository* repo) { return git::abort_merge(repo); },
      [&] { return git::abort_merge(path); });
}

// An argument added here has to go into both lambdas, as in merge_into.
DoneResult cherry_pick(lib::AppState& state, std::string path, std::string id, std::string author_name,
                       std::string author_email) {
  return with_follow_up_on(
      state, path, [&](git_repository* repo) { return git::cherry_pick(repo, id, author_name, author_email); },
      [&] { return git::cherry_pick(path, id, author_name, author_email); });
}

DoneResult revert_commit(lib::AppState& state, std::string path, std::string id, std::string author_name,
                         std::string author_email) {
  return with_follow_up_on(
      state, path, [&](git_repository* repo) { return git::revert(repo, id, author_name, author_email); },
      [&] { return git::revert(path, id, author_name, author_email); });
}

// Snapshot, reset and follow-up share one slot, so the repository stays marked busy from the first
// check to the finished answer. Each early return inside the lambda ends the whole command.
DoneResult reset(lib::AppState& state, std::string path, std::string id, std::string mode) {
  return in_slot(state, path, [&]() -> DoneResult {
    std::optional<git::KeepPair> kept;
    // Only the exact text "hard" takes this branch. With "soft" or "mixed", which leave the
    // working files alone, kept stays empty.
    if (mode == "hard") {
      // Nothing kept for a reset that the index lock would refuse.
      if (auto free = git::refuse_held_index(path); !free) return std::unexpected(free.error());
      // Must come before git::reset, which overwrites the very files being kept. If the snapshot
      // fails the command ends here, so a hard reset never follows a failed one.
      auto snap = git::snapshot_work(path);
      if (!snap) return std::unexpected(snap.error());
      kept = std::move(*snap);
    }
    // Built before the reset and asked for its result after it; built any later, it would start
    // from a repository that has already changed.
    FollowUp follow(path);
    // Work kept above stays kept when the reset fails.
    auto done = git::reset(path, id, mode);
    if (!done) return done;
    // Adds the snapshot to the result of the reset; for a mode other than "hard" there is none to
    // add.
    return follow.after(state, path, with_snapshot(std::move(*done), kept));
  });
}

// Runs in the slot without a FollowUp, unlike reset: the result of git::undo_commit is returned as
// it is.
DoneResult undo_commit(lib::AppState& state, std::string path) {
  return in_slot(state, path, [&] { return git::undo_commit(path); });
}

}  // namespace commands

namespace commands::handlers {

// "startConflicts" and "noFf" may be left out of the request and then count as false. A missing
// "target" is passed on as missing, for git::merge_into to settle.
Answer merge_into(Context& c, const keys::merge_into& a) {
  auto path = a.get<"path">();
  auto target = a.get<"target">();
  auto source = a.get<"source">();
  auto author_name = a.get<"authorName">();
  auto author_email = a.get<"authorEmail">();
  auto start_conflicts = a.get<"startConflicts">();
  auto no_ff = a.get<"noFf">();
  TRY_ARG(state, commands::app_state(c));
  return equiv::answer(commands::merge_into(*state, std::move(path), std::move(target), std::move(source),
                                            std::move(author_name), std::move(author_email),
                                            start_conflicts.value_or(false), no_ff.value_or(false)));
}

Answer abort_merge(Context& c, const keys::abort_merge& a) {
  auto path = a.get<"path">();
  TRY_ARG(state, commands::app_state(c));
  return equiv::answer(commands::abort_merge(*state, std::move(path)));
}

Answer cherry_pick(Context& c, const keys::cherry_pick& a) {
  auto path = a.get<"path">();
  auto id = a.get<"id">();
  auto author_name = a.get<"authorName">();
  auto author_email = a.get<"authorEmail">();
  TRY_ARG(state, commands::app_state(c));
  return equiv::answer(
      commands::cherry_pick(*state, std::move(path), std::move(id), std::move(author_name), std::move(author_email)));
}

Answer revert_commit(Context& c, const keys::revert_commit& a) {
  auto path = a.get<"path">();
  auto id = a.get<"id">();
  auto author_name = a.get<"authorName">();
  auto author_email = a.get<"authorEmail">();
  TRY_ARG(state, commands::app_state(c));
  return equiv::answer(
      commands::revert_commit(*state, std::move(path), std::move(id), std::move(author_name), std::move(author_email)));
}

// The mode travels as plain text: commands::reset compares it with "hard" and hands it to
// git::reset unchanged.
Answer reset(Context& c, const keys::reset& a) {
  auto path = a.get<"path">();
  auto id = a.get<"id">();
  auto mode = a.get<"mode">();
  TRY_ARG(state, commands::app_state(c));
  return equiv::answer(commands::reset(*state, std::move(path), std::move(id), std::move(mode)));
}

Answer undo_commit(Context& c, const keys::undo_commit& a) {
  auto path = a.get<"path">();
  TRY_ARG(state, commands::app_state(c));
  return equiv::answer(commands::undo_commit(*state, std::move(path)));
}

}  // namespace commands::handlers
