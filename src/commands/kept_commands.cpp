// Listing, restoring and dropping kept work.
#include "commands/frame.hpp"

#include "commands/answer.hpp"
#include "commands/handlers.hpp"
#include "commands/local_commands.hpp"
#include "git/change/kept.hpp"
#include "git/change/restore_kept.hpp"

namespace commands {

// Supplies the same restore in two forms, one working on an already open repository and one
// opening it by path. Both must keep the same effect, since with_follow_up_on is given the pair.
// They borrow path and refname by reference.
DoneResult restore_kept(lib::AppState& state, std::string path, std::string refname) {
  return with_follow_up_on(
      state, path, [&](git_repository* repo) { return git::restore_kept(repo, refname); },
      [&] { return git::restore_kept(path, refname); });
}

DoneResult drop_kept(lib::AppState& state, std::string path, std::string refname) {
  return in_slot(state, path, [&] { return git::drop_kept(path, refname); });
}

// The whole list is handled within one in_slot call, not one call for each name.
DoneResult drop_kept_many(lib::AppState& state, std::string path, std::vector<std::string> refnames) {
  return in_slot(state, path, [&] { return git::drop_kept_many(path, refnames); });
}

}  // namespace commands

namespace commands::handlers {

// Only reads, so it calls git directly and needs neither the application state nor in_slot.
Answer list_kept(commands::Context&, const keys::list_kept& a) {
  auto path = a.get<"path">();
  return answer(git::list_kept(path));
}

Answer restore_kept(commands::Context& c, const keys::restore_kept& a) {
  auto path = a.get<"path">();
  auto refname = a.get<"refname">();
  TRY_ARG(state, commands::app_state(c));
  return equiv::answer(commands::restore_kept(*state, std::move(path), std::move(refname)));
}

Answer drop_kept(commands::Context& c, const keys::drop_kept& a) {
  auto path = a.get<"path">();
  auto refname = a.get<"refname">();
  TRY_ARG(state, commands::app_state(c));
  return equiv::answer(commands::drop_kept(*state, std::move(path), std::move(refname)));
}

// The list is moved through to the function above, which owns it while its lambda refers to it.
Answer drop_kept_many(commands::Context& c, const keys::drop_kept_many& a) {
  auto path = a.get<"path">();
  auto refnames = a.get<"refnames">();
  TRY_ARG(state, commands::app_state(c));
  return equiv::answer(commands::drop_kept_many(*state, std::move(path), std::move(refnames)));
}

}  // namespace commands::handlers
