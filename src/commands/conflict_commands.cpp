// The conflict editor's commands: reading one conflicted file.
#include "commands/dispatcher.hpp"
#include "conflicts/conflict_file.hpp"

namespace {

const bool conflict_file_reg = commands::add_command(
    "conflict_file", commands::Kind::task, [](commands::Context&, const commands::Args& a) -> commands::Answer {
      TRY_ARG(path, a.text("path"));
      TRY_ARG(file, a.text("file"));
      auto f = conflicts::conflict_file(path, file);
      if (!f) return std::unexpected(f.error());
      return conflicts::to_json(*f);
    });

}  // namespace
