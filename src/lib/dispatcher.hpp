#pragma once
// The only door from the page to the native side: commands by name with one
// JSON object of arguments. This is the mechanism (argument decoding, lookup,
// main or task); the commands themselves are listed in one table above them
// (commands/table/table.hpp).
#include <cstdint>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.hpp"

namespace lib {
struct AppState;
class Shell;
}  // namespace lib
namespace fleet::client {
class Fleet;
}

namespace commands {

using Answer = std::expected<json::Json, std::string>;

// Values the shell supplies, never the page.
struct Context {
  lib::AppState* state = nullptr;
  lib::Shell* app = nullptr;
  fleet::client::Fleet* fleet = nullptr;
};

// The arguments of one call: camelCase top-level keys; nested records keep their
// own field names. Every failure reads
// "invalid args `{key}` for command `{command}`: {reason}".
class Args {
 public:
  Args(std::string command, json::Node object);

  const std::string& command() const { return command_; }
  const json::Node& object() const { return object_; }

  std::expected<std::string, std::string> text(std::string_view key) const;
  std::expected<std::optional<std::string>, std::string> opt_text(std::string_view key) const;
  std::expected<bool, std::string> flag(std::string_view key) const;
  std::expected<std::optional<bool>, std::string> opt_flag(std::string_view key) const;
  std::expected<uint32_t, std::string> count(std::string_view key) const;
  std::expected<uint64_t, std::string> number(std::string_view key) const;
  std::expected<size_t, std::string> index(std::string_view key) const;
  std::expected<std::optional<size_t>, std::string> opt_index(std::string_view key) const;
  std::expected<std::vector<std::string>, std::string> texts(std::string_view key) const;
  std::expected<std::optional<std::vector<std::string>>, std::string> opt_texts(std::string_view key) const;
  std::expected<std::vector<size_t>, std::string> indices(std::string_view key) const;
  // Any JSON; null when absent.
  std::expected<json::Json, std::string> value(std::string_view key) const;
  // The raw node of a key (nullptr when absent or null), for record readers.
  const json::Node* node(std::string_view key) const;
  // The raw node of a key, null included (nullptr only when absent).
  const json::Node* member(std::string_view key) const;

  // A named record read by `read`; absent is the missing-key text, null goes to
  // the reader, which refuses it in its own words.
  template <class T, class F>
  std::expected<T, std::string> record(std::string_view key, F&& read) const {
    const json::Node* n = member(key);
    if (!n) return std::unexpected(missing(key));
    auto v = read(*n);
    if (!v) return std::unexpected(invalid(key, v.error().message));
    return std::move(*v);
  }
  template <class T, class F>
  std::expected<std::optional<T>, std::string> opt_record(std::string_view key, F&& read) const {
    const json::Node* n = node(key);
    if (!n) return std::optional<T>{};
    auto v = read(*n);
    if (!v) return std::unexpected(invalid(key, v.error().message));
    return std::optional<T>{std::move(*v)};
  }

  std::string missing(std::string_view key) const;
  std::string invalid(std::string_view key, std::string_view reason) const;

 private:
  std::string command_;
  json::Node object_;
};

enum class Kind { main, task };

using Handler = std::function<Answer(Context&, const Args&)>;

struct Command {
  std::string name;
  Kind kind;
  Handler run;
};

using Reply = std::function<void(Answer)>;
using TaskRunner = std::function<void(std::function<void()>)>;

// A fixed set of commands by name.
class Dispatcher {
 public:
  // Two commands of one name are a build mistake: the process ends at once.
  explicit Dispatcher(std::vector<Command> commands);

  const Command* find(std::string_view name) const;
  std::vector<std::string> names() const;

  // Where task commands run (the async run time); by default a new thread each.
  void set_task_runner(TaskRunner runner);

  // Finds the command and answers `reply` exactly once: now for a main command,
  // from a task for a task command. Returns false (and answers nothing) for an
  // unknown name; the shell then answers "Command {} not found".
  bool dispatch(const Context& ctx, std::string_view name, std::string_view args_json, Reply reply) const;

  // Runs a command to its answer on the calling thread (tests, the headless driver).
  Answer call(const Context& ctx, std::string_view name, std::string_view args_json) const;

 private:
  std::vector<Command> commands_;  // sorted by name
  mutable std::mutex m_;
  TaskRunner runner_;
};

}  // namespace commands

// Unwraps an argument or answers its error.
#define TRY_ARG(var, expr)                                         \
  auto var##_result = (expr);                                      \
  if (!var##_result) return std::unexpected(var##_result.error()); \
  auto var = std::move(*var##_result)
