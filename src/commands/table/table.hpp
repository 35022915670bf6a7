#pragma once
// The command table: every command of the application in one dispatcher.
#include <string>
#include <string_view>
#include <vector>

#include "lib/shell/dispatcher.hpp"

namespace commands {

Dispatcher& dispatcher();

// The table's dispatcher, by name (see lib/dispatcher.hpp for what each does).
const Command* find_command(std::string_view name);
std::vector<std::string> command_names();
// Every row, built or not, in the table's order (what tavrin-cmd --commands prints).
json::Json command_table();
void set_task_runner(TaskRunner runner);
void set_blocking_runner(TaskRunner runner);
// `args` is the argument object as parsed (the shell's, the fleet's); the text
// forms parse it first.
bool dispatch(const Context& ctx, std::string_view name, json::Node args, Reply reply);
bool dispatch(const Context& ctx, std::string_view name, std::string_view args_json, Reply reply);
[[nodiscard]] Answer call(const Context& ctx, std::string_view name, json::Node args);
[[nodiscard]] Answer call(const Context& ctx, std::string_view name, std::string_view args_json);

}  // namespace commands
