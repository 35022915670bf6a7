// Saving, applying and dropping stashes.
#include "commands/frame.hpp"

#include "commands/handlers.hpp"
#include "commands/local_commands.hpp"
#include "git/change/stash_ops.hpp"

namespace commands {

// The author is passed in because a stash is stored as a commit and so needs a name and an email.
DoneResult stash_save(lib::AppState& state, std::string path, std::string message, bool include_untracked,
                      std::string author_name, std::string author_email) {
  return in_slot(state, path,
                 [&] { return git::stash_save(path, message, include_untracked, author_name, author_email); });
}

// The one stash command with a follow-up. Its two lambdas do the same work, on an open repository
// or from the path, so index and pop must match in both. With pop, Git drops the stash once it has
// been applied.
DoneResult stash_apply(lib::AppState& state, std::string path, size_t index, bool pop) {
  return with_follow_up_on(
      state, path, [&](git_repository* repo) { return git::stash_apply(repo, index, pop); },
      [&] { return git::stash_apply(path, index, pop); });
}

// The index is a position, with 0 the newest stash, so it fits only the list it was read from: a
// save or drop in between shifts it.
DoneResult stash_drop(lib::AppState& state, std::string path, size_t index) {
  return in_slot(state, path, [&] { return git::stash_drop(path, index); });
}

// The whole list goes to Git in one call under one slot, so no other command holding the
// repository can renumber the stashes halfway.
DoneResult stash_drop_many(lib::AppState& state, std::string path, std::vector<size_t> indices) {
  return in_slot(state, path, [&] { return git::stash_drop_many(path, indices); });
}

}  // namespace commands

namespace commands::handlers {

Answer stash_save(commands::Context& c, const keys::stash_save& a) {
  auto path = a.get<"path">();
  auto message = a.get<"message">();
  auto include_untracked = a.get<"includeUntracked">();
  auto author_name = a.get<"authorName">();
  auto author_email = a.get<"authorEmail">();
  TRY_ARG(state, commands::app_state(c));
  return equiv::answer(commands::stash_save(*state, std::move(path), std::move(message), include_untracked,
                                            std::move(author_name), std::move(author_email)));
}

// "index" and "pop" are plain values and are copied; only the path is moved.
Answer stash_apply(commands::Context& c, const keys::stash_apply& a) {
  auto path = a.get<"path">();
  auto index = a.get<"index">();
  auto pop = a.get<"pop">();
  TRY_ARG(state, commands::app_state(c));
  return equiv::answer(commands::stash_apply(*state, std::move(path), index, pop));
}

Answer stash_drop(commands::Context& c, const keys::stash_drop& a) {
  auto path = a.get<"path">();
  auto index = a.get<"index">();
  TRY_ARG(state, commands::app_state(c));
  return equiv::answer(commands::stash_drop(*state, std::move(path), index));
}

Answer stash_drop_many(commands::Context& c, const keys::stash_drop_many& a) {
  auto path = a.get<"path">();
  auto indices = a.get<"indices">();
  TRY_ARG(state, commands::app_state(c));
  return equiv::answer(commands::stash_drop_many(*state, std::move(path), std::move(indices)));
}

}  // namespace commands::handlers
