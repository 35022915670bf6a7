/*
 * Decodes a command's JSON arguments, finds the command by name and runs it to one answer. A call
 * enters through dispatch or call, which look the name up in the sorted table; run_command then
 * parses the text, wraps it in Args and runs the handler under a guard. The handler pulls its
 * values through the Args getters, whose failures come back as error texts. The table is fixed
 * after construction, so lookups take no lock; the mutex covers only the task runner.
 */
#include "lib/dispatcher.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>

#include "diagnostics/diagnostics.hpp"

namespace commands {

Args::Args(std::string command, json::Node object) : command_(std::move(command)), object_(std::move(object)) {}

// The reason is wrapped by invalid, so the command is named twice: for key path of command open
// the text is "invalid args `path` for command `open`: command open missing required key path".
std::string Args::missing(std::string_view key) const {
  return invalid(key, fmt::format("command {} missing required key {}", command_, key));
}

std::string Args::invalid(std::string_view key, std::string_view reason) const {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command_, reason);
}

const json::Node* Args::member(std::string_view key) const {
  // Arguments that parsed to something other than an object, such as [1], have no keys, so each
  // required one is reported as missing.
  if (!object_.is_object()) return nullptr;
  // A repeated key keeps its last value, as the page's own JSON reader does.
  const json::Node* found = nullptr;
  for (const auto& m : object_.members)
    if (m.key == key) found = &m.value;
  return found;
}

// Folds null into absent, which is what lets the opt_ getters treat both as none; required getters
// go through member instead to keep the two apart.
const json::Node* Args::node(std::string_view key) const {
  const json::Node* n = member(key);
  if (!n || n->is_null()) return nullptr;
  return n;
}

namespace {

// Absent is the missing-key text; null is a value of the wrong form and gets the
// reader's description like any other mismatch.
template <class T, class F>
std::expected<T, std::string> required(const Args& a, std::string_view key, F&& read) {
  const json::Node* n = a.member(key);
  if (!n) return std::unexpected(a.missing(key));
  auto v = read(*n);
  if (!v) return std::unexpected(a.invalid(key, v.error().message));
  return static_cast<T>(*v);
}

// None comes only from an absent or null key. A value of the wrong form is still an error, so a
// mistyped optional argument is not silently dropped.
template <class T, class F>
std::expected<std::optional<T>, std::string> optional(const Args& a, std::string_view key, F&& read) {
  const json::Node* n = a.node(key);
  if (!n) return std::optional<T>{};
  auto v = read(*n);
  if (!v) return std::unexpected(a.invalid(key, v.error().message));
  return std::optional<T>{static_cast<T>(*v)};
}

// Reads each element as an unsigned 64-bit number and converts it to size_t, handing an element's
// error on to as_array.
json::Result<std::vector<size_t>> read_indices(const json::Node& n) {
  return json::as_array<size_t>(n, [](const json::Node& i) -> json::Result<size_t> {
    auto v = json::as_u64(i);
    if (!v) return std::unexpected(v.error());
    return static_cast<size_t>(*v);
  });
}

}  // namespace

std::expected<std::string, std::string> Args::text(std::string_view key) const {
  return required<std::string>(*this, key, json::as_string);
}
std::expected<std::optional<std::string>, std::string> Args::opt_text(std::string_view key) const {
  return optional<std::string>(*this, key, json::as_string);
}
std::expected<bool, std::string> Args::flag(std::string_view key) const {
  return required<bool>(*this, key, json::as_bool);
}
std::expected<std::optional<bool>, std::string> Args::opt_flag(std::string_view key) const {
  return optional<bool>(*this, key, json::as_bool);
}
std::expected<uint32_t, std::string> Args::count(std::string_view key) const {
  return required<uint32_t>(*this, key, json::as_u32);
}
std::expected<uint64_t, std::string> Args::number(std::string_view key) const {
  return required<uint64_t>(*this, key, json::as_u64);
}
std::expected<size_t, std::string> Args::index(std::string_view key) const {
  return required<size_t>(*this, key, json::as_u64);
}
std::expected<std::optional<size_t>, std::string> Args::opt_index(std::string_view key) const {
  return optional<size_t>(*this, key, json::as_u64);
}
std::expected<std::vector<std::string>, std::string> Args::texts(std::string_view key) const {
  return required<std::vector<std::string>>(*this, key, json::as_strings);
}
std::expected<std::optional<std::vector<std::string>>, std::string> Args::opt_texts(std::string_view key) const {
  return optional<std::vector<std::string>>(*this, key, json::as_strings);
}
std::expected<std::vector<size_t>, std::string> Args::indices(std::string_view key) const {
  return required<std::vector<size_t>>(*this, key, read_indices);
}
// The expected never holds an error here; it keeps the signature in line with the other getters,
// so TRY_ARG works on it too.
std::expected<json::Json, std::string> Args::value(std::string_view key) const {
  const json::Node* n = member(key);
  if (!n) return json::Json(nullptr);
  return n->to_json();
}

Dispatcher::Dispatcher(std::vector<Command> commands) : commands_(std::move(commands)) {
  // find searches by halves and relies on this order. Sorting also puts equal names side by side,
  // so comparing neighbours below finds every duplicate.
  std::sort(commands_.begin(), commands_.end(), [](const Command& x, const Command& y) { return x.name < y.name; });
  for (size_t i = 1; i < commands_.size(); ++i) {
    if (commands_[i - 1].name == commands_[i].name) {
      // The table must stay unambiguous.
      std::fprintf(stderr, "command %s listed twice\n", commands_[i].name.c_str());
      std::abort();
    }
  }
}

const Command* Dispatcher::find(std::string_view name) const {
  auto it = std::lower_bound(commands_.begin(), commands_.end(), name,
                             [](const Command& c, std::string_view n) { return c.name < n; });
  // lower_bound gives the first name not less than the one asked for, so the equality test is
  // needed: with "a" and "c" in the table, "b" lands on "c" and must give nullptr.
  return it != commands_.end() && it->name == name ? &*it : nullptr;
}

std::vector<std::string> Dispatcher::names() const {
  std::vector<std::string> out;
  for (const auto& c : commands_) out.push_back(c.name);
  return out;
}

// Affects later dispatches only; one under way has already copied the runner it will use.
void Dispatcher::set_task_runner(TaskRunner runner) {
  std::lock_guard l(m_);
  runner_ = std::move(runner);
}

namespace {

// The context is taken by value, so a handler that changes its Context& changes this call's copy
// only.
Answer run_command(const Command& c, Context ctx, std::string_view args_json) {
  // Empty text skips the parser and leaves an empty object, so a command without arguments can be
  // called with no text at all.
  json::Node obj;
  obj.type = json::Node::Type::Object;
  if (!args_json.empty()) {
    auto parsed = json::parse(args_json);
    if (!parsed) return std::unexpected(parsed.error().text());
    obj = std::move(*parsed);
  }
  Args args(c.name, std::move(obj));
  // This answer stands only if the guarded body finishes without assigning one.
  Answer out = std::unexpected(std::string("command ended without an answer"));
  bool ok = diagnostics::run_guarded([&] { out = c.run(ctx, args); });
  // A failed guard overrides whatever out holds, and the caller gets a general text naming the
  // command.
  if (!ok) return std::unexpected(fmt::format("{} failed unexpectedly", c.name));
  return out;
}

}  // namespace

// For a main command the reply has been called before this returns. True means the name was found,
// not that the command succeeded: bad JSON and handler errors arrive through the reply.
bool Dispatcher::dispatch(const Context& ctx, std::string_view name, std::string_view args_json, Reply reply) const {
  const Command* c = find(name);
  if (!c) return false;
  if (c->kind == Kind::main) {
    reply(run_command(*c, ctx, args_json));
    return true;
  }
  TaskRunner runner;
  {
    // The lock is held just for the copy. The runner is called after it is released, so a runner
    // that does the work at once, or work that sets another runner, does not block on m_.
    std::lock_guard l(m_);
    runner = runner_;
  }
  // The reply is shared so that a task that cannot be started is still answered.
  auto shared = std::make_shared<Reply>(std::move(reply));
  // The text is copied because the caller's view may end before the task runs. The command is held
  // by pointer into commands_ and the context by raw pointers, so the dispatcher and those objects
  // must outlive the task.
  auto work = [c, ctx, args = std::string(args_json), shared]() { (*shared)(run_command(*c, ctx, args)); };
  // std::thread throws std::system_error when no thread can be created; the work has been moved
  // away by then, but shared still reaches the reply.
  try {
    if (runner)
      runner(std::move(work));
    else
      std::thread([w = std::move(work)]() mutable { diagnostics::run_guarded(w); }).detach();
  } catch (const std::exception& e) {
    diagnostics::error("tavrin_lib", "could not start the task of {}: {}", c->name, e.what());
    (*shared)(std::unexpected(fmt::format("{} could not be started", c->name)));
  }
  return true;
}

// The command's kind is not looked at: a task command also runs here to its end, without the task
// runner.
Answer Dispatcher::call(const Context& ctx, std::string_view name, std::string_view args_json) const {
  const Command* c = find(name);
  if (!c) return std::unexpected(fmt::format("Command {} not found", name));
  return run_command(*c, ctx, args_json);
}

}  // namespace commands
