/*
 * Looks commands up by name and runs them, on the caller's thread or as tasks, and lists the table
 * as JSON. The text overloads of dispatch and call parse the arguments and pass the node to the
 * other overload, which ends in run_command. There the before hook runs first, then the row's
 * handler under a guard. Rows stay in table order in commands_, while sorted_ points at the built
 * ones for lookup; both are fixed after construction, and the mutex covers only the two runners.
 */
#include "lib/shell/dispatcher.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>

#include "diagnostics/diagnostics.hpp"

namespace commands {

ArgumentObject::ArgumentObject(std::string command, json::Node object)
    : command_(std::move(command)), object_(std::move(object)) {}

std::string ArgumentObject::missing(std::string_view key) const {
  return invalid(key, fmt::format("command {} missing required key {}", command_, key));
}

std::string ArgumentObject::invalid(std::string_view key, std::string_view reason) const {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command_, reason);
}

const json::Node* ArgumentObject::member(std::string_view key) const {
  // With no object there are no keys: arguments such as [1] make every key absent, so required
  // kinds refuse and optional ones stay at none.
  if (!object_.is_object()) return nullptr;
  const json::Node* found = nullptr;
  for (const auto& m : object_.members)
    if (m.key == key) found = &m.value;
  return found;
}

namespace arg {

// The argument kinds take their reader as a template argument of the exact type Result<T>(*)(const
// Node&), so size_t needs a reader of its own beside as_u64.
json::Result<size_t> read_index(const json::Node& n) {
  auto v = json::as_u64(n);
  if (!v) return std::unexpected(v.error());
  return static_cast<size_t>(*v);
}

json::Result<std::vector<size_t>> read_indices(const json::Node& n) { return json::as_array<size_t>(n, read_index); }

}  // namespace arg

Dispatcher::Dispatcher(std::vector<Command> commands, std::function<void(const Command&)> before)
    : commands_(std::move(commands)), before_(std::move(before)) {
  // Pointers are sorted instead of the rows, because rows() promises the table's order. They stay
  // valid since commands_ is not changed afterwards and the mutex member keeps the dispatcher from
  // being copied or moved.
  std::vector<const Command*> all;
  for (const auto& c : commands_) all.push_back(&c);
  std::sort(all.begin(), all.end(), [](const Command* x, const Command* y) { return x->name < y->name; });
  // Checks all rows, built or not, so a planned row cannot share its name with a built one.
  for (size_t i = 1; i < all.size(); ++i) {
    if (all[i - 1]->name == all[i]->name) {
      // The table must stay unambiguous.
      std::fprintf(stderr, "command %s listed twice\n", all[i]->name.c_str());
      std::abort();
    }
  }
  // Filtering after the sort keeps sorted_ in name order for find. With "a" and "c" built and "b"
  // planned, it holds "a" and "c", and "b" is not found.
  for (const Command* c : all)
    if (c->run) sorted_.push_back(c);
}

const Command* Dispatcher::find(std::string_view name) const {
  auto it = std::lower_bound(sorted_.begin(), sorted_.end(), name,
                             [](const Command* c, std::string_view n) { return c->name < n; });
  // The search may stop at a later name, so only an exact match counts.
  return it != sorted_.end() && (*it)->name == name ? *it : nullptr;
}

std::vector<std::string> Dispatcher::names() const {
  std::vector<std::string> out;
  for (const Command* c : sorted_) out.push_back(c->name);
  return out;
}

void Dispatcher::set_task_runner(TaskRunner runner) {
  std::lock_guard l(m_);
  runner_ = std::move(runner);
}

void Dispatcher::set_blocking_runner(TaskRunner runner) {
  std::lock_guard l(m_);
  blocking_runner_ = std::move(runner);
}

namespace {

Answer run_command(const Command& c, const std::function<void(const Command&)>& before, Context ctx,
                   json::Node object) {
  ArgumentObject args(c.name, std::move(object));
  // The row's wrapper decodes the keys inside c.run, so the hook has run even when the arguments
  // are then refused.
  if (before) before(c);
  Answer out = std::unexpected(std::string("command ended without an answer"));
  bool ok = diagnostics::run_guarded([&] { out = c.run(ctx, args); });
  if (!ok) return std::unexpected(fmt::format("{} failed unexpectedly", c.name));
  return out;
}

// The arguments' text as one object; an empty text is an empty object.
json::Result<json::Node> parse_args(std::string_view args_json) {
  if (args_json.empty()) {
    // The type is set explicitly because member looks for keys only in an object.
    json::Node obj;
    obj.type = json::Node::Type::Object;
    return obj;
  }
  return json::parse(args_json);
}

}  // namespace

bool Dispatcher::dispatch(const Context& ctx, std::string_view name, json::Node args, Reply reply) const {
  const Command* c = find(name);
  if (!c) return false;
  if (c->kind == Kind::main) {
    reply(run_command(*c, before_, ctx, std::move(args)));
    return true;
  }
  TaskRunner runner;
  {
    std::lock_guard l(m_);
    // A blocking command without a blocking runner falls back to the task runner; if the chosen
    // runner is empty, the work gets a thread of its own below.
    runner = c->blocking && blocking_runner_ ? blocking_runner_ : runner_;
  }
  // The reply is shared so that a task that cannot be started is still answered.
  auto shared = std::make_shared<Reply>(std::move(reply));
  // The node sits behind a shared pointer so that the lambda stays copyable, as std::function
  // needs, and can still move the node out from its const call operator. The work must therefore
  // run only once.
  auto work = [c, before = before_, ctx, args = std::make_shared<json::Node>(std::move(args)), shared]() {
    (*shared)(run_command(*c, before, ctx, std::move(*args)));
  };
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

bool Dispatcher::dispatch(const Context& ctx, std::string_view name, std::string_view args_json, Reply reply) const {
  // Checked before parsing, so an unknown name returns false with the reply unused, even when the
  // text is bad JSON.
  if (!find(name)) return false;
  auto args = parse_args(args_json);
  if (!args) {
    // Parse errors are answered at once on the caller's thread, for task commands too, and neither
    // the hook nor a runner is involved.
    reply(std::unexpected(args.error().text()));
    return true;
  }
  return dispatch(ctx, name, std::move(*args), std::move(reply));
}

Answer Dispatcher::call(const Context& ctx, std::string_view name, json::Node args) const {
  const Command* c = find(name);
  if (!c) return std::unexpected(fmt::format("Command {} not found", name));
  return run_command(*c, before_, ctx, std::move(args));
}

Answer Dispatcher::call(const Context& ctx, std::string_view name, std::string_view args_json) const {
  // An unknown name takes precedence over a parse error.
  if (!find(name)) return std::unexpected(fmt::format("Command {} not found", name));
  auto args = parse_args(args_json);
  if (!args) return std::unexpected(args.error().text());
  return call(ctx, name, std::move(*args));
}

json::Json describe(const std::vector<Command>& rows) {
  json::Json out = json::Json::array();
  for (const auto& c : rows) {
    // Starts as an array so that a row without keys lists [] and not null.
    json::Json keys = json::Json::array();
    for (const auto& k : c.keys) {
      json::Json key = json::Json::object();
      key["key"] = k.key;
      key["kind"] = k.kind;
      keys.push_back(std::move(key));
    }
    json::Json row = json::Json::object();
    row["name"] = c.name;
    row["run"] = c.kind == Kind::main ? "main" : "task";
    row["keys"] = std::move(keys);
    // Planned rows carry an empty handler, which reads as false here.
    row["built"] = static_cast<bool>(c.run);
    out.push_back(std::move(row));
  }
  return out;
}

}  // namespace commands
