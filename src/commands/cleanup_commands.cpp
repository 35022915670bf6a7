// The branch clean-up plan and the bulk delete.
#include "commands/frame.hpp"
#include "commands/local_commands.hpp"
#include "git/cleanup.hpp"

namespace commands {

DoneResult delete_branches(lib::AppState& state, std::string path, std::vector<std::string> names) {
  return in_slot(state, path, [&] { return git::delete_branches(path, names); });
}

}  // namespace commands

namespace {

const bool cleanup_plan_reg = commands::add_command(
    "cleanup_plan", commands::Kind::task, [](commands::Context&, const commands::Args& a) -> commands::Answer {
      TRY_ARG(path, a.text("path"));
      auto plan = git::cleanup_plan(path);
      if (!plan) return std::unexpected(plan.error());
      return git::to_json(*plan);
    });

const bool delete_branches_reg = commands::add_command(
    "delete_branches", commands::Kind::task, [](commands::Context& c, const commands::Args& a) -> commands::Answer {
      TRY_ARG(path, a.text("path"));
      TRY_ARG(names, a.texts("names"));
      TRY_ARG(state, commands::app_state(c));
      return equiv::answer(commands::delete_branches(*state, std::move(path), std::move(names)));
    });

}  // namespace
