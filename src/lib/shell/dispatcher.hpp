#pragma once
// The only door from the page to the native side: commands by name with one
// JSON object of arguments. This is the mechanism (argument decoding, lookup,
// main or task); the commands themselves are listed in one table above them
// (commands/table/table.hpp).
//
// Each command declares its page keys once, as the type of the argument view
// its handler takes: Args<Key<"path", arg::text>, Key<"paths", arg::texts>>.
// The row's wrapper decodes exactly those keys, in that order, before the
// handler runs, and the handler sees nothing else: a.get<"name">() of a key
// the command does not declare does not compile, and the raw object is not
// reachable from the view. The same declaration is what --commands prints.
#include <algorithm>
#include <cstdint>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "util/json/json.hpp"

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

// The argument object of one call as the page sent it: camelCase top-level
// keys; nested records keep their own field names. Only the decoding below
// reads it. Every failure reads
// "invalid args `{key}` for command `{command}`: {reason}".
class ArgumentObject {
 public:
  ArgumentObject(std::string command, json::Node object);

  const std::string& command() const { return command_; }
  // The node of a key, null included (nullptr only when absent). A key sent
  // twice keeps its last value, as the page's own JSON reader does.
  const json::Node* member(std::string_view key) const;

  std::string missing(std::string_view key) const;
  std::string invalid(std::string_view key, std::string_view reason) const;

 private:
  std::string command_;
  json::Node object_;
};

// A key's name as a template argument.
template <size_t N>
struct KeyName {
  char s[N]{};
  constexpr KeyName(const char (&v)[N]) { std::copy_n(v, N, s); }
  constexpr std::string_view view() const { return {s, N - 1}; }
};

// The kinds of argument values, each with its spelling in the command table,
// the value the handler gets and its reader. A required kind refuses an absent
// key with the missing-key text; an optional one ("?") takes absent and null
// as none.
namespace arg {

template <class T, json::Result<T> (*Read)(const json::Node&)>
struct required_kind {
  using type = T;
  static constexpr bool optional = false;
  [[nodiscard]] static json::Result<T> read(const json::Node& n) { return Read(n); }
};
template <class T, json::Result<T> (*Read)(const json::Node&)>
struct optional_kind {
  using type = std::optional<T>;
  static constexpr bool optional = true;
  [[nodiscard]] static json::Result<type> read(const json::Node& n) {
    auto v = Read(n);
    if (!v) return std::unexpected(v.error());
    return type{std::move(*v)};
  }
};

[[nodiscard]] json::Result<size_t> read_index(const json::Node& n);
[[nodiscard]] json::Result<std::vector<size_t>> read_indices(const json::Node& n);

struct text : required_kind<std::string, json::as_string> {
  static constexpr std::string_view spelling = "text";
};
struct opt_text : optional_kind<std::string, json::as_string> {
  static constexpr std::string_view spelling = "text?";
};
struct flag : required_kind<bool, json::as_bool> {
  static constexpr std::string_view spelling = "flag";
};
struct opt_flag : optional_kind<bool, json::as_bool> {
  static constexpr std::string_view spelling = "flag?";
};
struct count : required_kind<uint32_t, json::as_u32> {
  static constexpr std::string_view spelling = "count";
};
struct number : required_kind<uint64_t, json::as_u64> {
  static constexpr std::string_view spelling = "number";
};
struct index : required_kind<size_t, read_index> {
  static constexpr std::string_view spelling = "index";
};
struct opt_index : optional_kind<size_t, read_index> {
  static constexpr std::string_view spelling = "index?";
};
struct texts : required_kind<std::vector<std::string>, json::as_strings> {
  static constexpr std::string_view spelling = "texts";
};
struct opt_texts : optional_kind<std::vector<std::string>, json::as_strings> {
  static constexpr std::string_view spelling = "texts?";
};
struct indices : required_kind<std::vector<size_t>, read_indices> {
  static constexpr std::string_view spelling = "indices";
};
// Any JSON, as parsed; absent is the null value.
struct value {
  using type = json::Node;
  static constexpr bool optional = true;
  static constexpr std::string_view spelling = "JSON value";
  [[nodiscard]] static json::Result<json::Node> read(const json::Node& n) { return n; }
};

// A named record read by its owner's reader. Null goes to the required
// record's reader, which refuses it in its own words.
template <class T, json::Result<T> (*Read)(const json::Node&), KeyName Name>
struct record : required_kind<T, Read> {
  static constexpr std::string_view spelling = Name.view();
};
template <class T, json::Result<T> (*Read)(const json::Node&), KeyName Name>
struct opt_record : optional_kind<T, Read> {
  static constexpr KeyName<Name.view().size() + 2> spelled = [] {
    char s[Name.view().size() + 2]{};
    std::copy_n(Name.s, Name.view().size(), s);
    s[Name.view().size()] = '?';
    return KeyName<Name.view().size() + 2>(s);
  }();
  static constexpr std::string_view spelling = spelled.view();
};

// The shape of a key whose reader has not landed yet, by its name in the
// table; only rows that are planned (not built) use it.
template <KeyName Name>
struct planned_shape {
  using type = json::Node;
  static constexpr bool optional = false;
  static constexpr std::string_view spelling = Name.view();
  [[nodiscard]] static json::Result<json::Node> read(const json::Node& n) { return n; }
};

}  // namespace arg

template <KeyName Name, class ArgKind>
struct Key {
  static constexpr std::string_view name = Name.view();
  using kind = ArgKind;
};

// One declared key as the table lists it, with its reader's verdict on a
// value (the reader's own words on failure, nothing when it reads).
struct KeySpec {
  std::string key;
  std::string kind;
  std::optional<std::string> (*check)(const json::Node&) = nullptr;
};

// The decoded arguments of one command: only its declared keys.
template <class... Keys>
class Args {
 public:
  static std::vector<KeySpec> spec() {
    return {KeySpec{std::string(Keys::name), std::string(Keys::kind::spelling),
                    [](const json::Node& n) -> std::optional<std::string> {
                      auto v = Keys::kind::read(n);
                      if (!v) return v.error().message;
                      return std::nullopt;
                    }}...};
  }

  // Reads the keys in declaration order; the first failure ends it.
  [[nodiscard]] static std::expected<Args, std::string> decode(const ArgumentObject& raw) {
    Args out;
    std::string error;
    bool ok = [&]<size_t... I>(std::index_sequence<I...>) { return (decode_one<I, Keys>(raw, out, error) && ...); }
    (std::index_sequence_for<Keys...>{});
    if (!ok) return std::unexpected(std::move(error));
    return out;
  }

  template <KeyName Name>
  const auto& get() const {
    constexpr size_t i = position(Name.view());
    static_assert(i < sizeof...(Keys), "the command does not declare this page key");
    return std::get<i>(values_);
  }

 private:
  static constexpr size_t position(std::string_view name) {
    size_t i = 0;
    for (std::string_view k : {std::string_view{}, Keys::name...}) {
      if (i > 0 && k == name) return i - 1;
      ++i;
    }
    return sizeof...(Keys);
  }

  template <size_t I, class K>
  static bool decode_one(const ArgumentObject& raw, Args& out, std::string& error) {
    const json::Node* n = raw.member(K::name);
    if (!n) {
      if constexpr (K::kind::optional) return true;
      error = raw.missing(K::name);
      return false;
    }
    if constexpr (K::kind::optional && !std::is_same_v<typename K::kind, arg::value>) {
      if (n->is_null()) return true;
    }
    auto v = K::kind::read(*n);
    if (!v) {
      error = raw.invalid(K::name, v.error().message);
      return false;
    }
    std::get<I>(out.values_) = std::move(*v);
    return true;
  }

  std::tuple<typename Keys::kind::type...> values_;
};

// The arguments of a command without page keys.
using NoArgs = Args<>;

enum class Kind { main, task };

using Handler = std::function<Answer(Context&, const ArgumentObject&)>;

// Whether and how another machine of the fleet may call a row. Its reader
// (fleet/remote) names the repository by its origin; the row says which key
// receives this machine's folder and how each key of the call is read. The
// readers are more forgiving than the page's and word their refusals
// "{key} is required". A key the steps leave out is never read from the call.
namespace remote {

enum class Read {
  text,             // a string, else refused
  number,           // a non-negative integer, else refused
  strings,          // an array, its strings kept, else refused
  strings_or_none,  // absent or null passes none; otherwise as strings
  numbers,          // an array, else refused; "{key} must be numbers" unless all are non-negative integers
  if_text,          // passed only when it is a string
  if_flag,          // passed only when it is a boolean
  text_or,          // a string, else the fallback
  flag_or,          // a boolean, else the fallback
  record,           // absent reads as null; the key's own reader checks it and its words (after `prefix`) refuse it
  record_or_none,   // absent or null passes none; otherwise as record
  fixed,            // always the fallback: the call's value is not read
  identity,         // this machine's author name into `key` and email into `also`
};

struct Step {
  Read read;
  std::string key;
  json::Json fallback = nullptr;  // text_or, flag_or, fixed
  std::string also;               // identity: the key of the email
  std::string unless_blank;       // identity: not needed (empty texts) when this key, read before, is blank
  std::string prefix;             // record: put before the reader's words
};

enum class Group { read, change, job };

struct Remote {
  Group group;
  // The key that receives this machine's folder for the repository.
  std::string repository;
  // Read in this order; the first refusal is the answer and nothing runs.
  std::vector<Step> steps;
  // Refused when the repository is no longer as the caller saw it.
  bool guarded = false;
  // The guard also counts changed files (the command acts on the working files).
  bool counts_changes = false;
  // The answer names the caller's own `path` and none of this machine's worktrees.
  bool echoes_path = false;
  bool hides_worktrees = false;

  Remote counting() && {
    counts_changes = true;
    return std::move(*this);
  }
  Remote unguarded() && {
    guarded = false;
    return std::move(*this);
  }
  Remote echoing_path() && {
    echoes_path = true;
    return std::move(*this);
  }
  Remote hiding_worktrees() && {
    hides_worktrees = true;
    return std::move(*this);
  }
};

// A read takes no job slot; a change is guarded; a job is guarded and runs
// with this machine's own SSH settings in `sshKeyPath` and `useAgent`.
inline Remote read(std::vector<Step> steps) { return Remote{Group::read, "path", std::move(steps)}; }
inline Remote change(std::vector<Step> steps) { return Remote{Group::change, "path", std::move(steps), true}; }
inline Remote job(std::vector<Step> steps) { return Remote{Group::job, "repoPath", std::move(steps), true}; }

inline Step text(std::string key) { return {Read::text, std::move(key)}; }
inline Step number(std::string key) { return {Read::number, std::move(key)}; }
inline Step strings(std::string key) { return {Read::strings, std::move(key)}; }
inline Step strings_or_none(std::string key) { return {Read::strings_or_none, std::move(key)}; }
inline Step numbers(std::string key) { return {Read::numbers, std::move(key)}; }
inline Step if_text(std::string key) { return {Read::if_text, std::move(key)}; }
inline Step if_flag(std::string key) { return {Read::if_flag, std::move(key)}; }
inline Step text_or(std::string key, std::string fallback) { return {Read::text_or, std::move(key), fallback}; }
inline Step flag_or(std::string key, bool fallback) { return {Read::flag_or, std::move(key), fallback}; }
inline Step record(std::string key, std::string prefix = "") {
  return {Read::record, std::move(key), nullptr, "", "", std::move(prefix)};
}
inline Step record_or_none(std::string key) { return {Read::record_or_none, std::move(key)}; }
inline Step fixed(std::string key, json::Json value) { return {Read::fixed, std::move(key), std::move(value)}; }
inline Step identity(std::string name_key, std::string email_key, std::string unless_blank = "") {
  return {Read::identity, std::move(name_key), nullptr, std::move(email_key), std::move(unless_blank)};
}

}  // namespace remote

// One row of the table. A row without a handler is declared, not yet built:
// it is listed, but no call reaches it.
struct Command {
  std::string name;
  Kind kind;
  std::vector<KeySpec> keys;
  Handler run;
  // A task that waits on the user (a dialog): it runs on the blocking pool,
  // never on a thread of the async run time that also serves agents.
  bool blocking = false;
  // How the fleet may call it; none: another machine may not.
  std::optional<remote::Remote> remote;

  Command over_fleet(remote::Remote r) && {
    remote = std::move(r);
    return std::move(*this);
  }
};

// A built row: the wrapper decodes the declared keys, then runs the handler.
template <class A>
Command command(std::string name, Kind kind, Answer (*handler)(Context&, const A&)) {
  return Command{std::move(name), kind, A::spec(), [handler](Context& c, const ArgumentObject& raw) -> Answer {
                   auto args = A::decode(raw);
                   if (!args) return std::unexpected(std::move(args.error()));
                   return handler(c, *args);
                 }};
}

// A task row whose body waits on dialogs: run by the blocking runner.
template <class A>
Command blocking_task(std::string name, Answer (*handler)(Context&, const A&)) {
  Command c = command(std::move(name), Kind::task, handler);
  c.blocking = true;
  return c;
}

// A row whose handler has not landed yet.
template <class A>
Command planned(std::string name, Kind kind) {
  return Command{std::move(name), kind, A::spec(), nullptr};
}

using Reply = std::function<void(Answer)>;
using TaskRunner = std::function<void(std::function<void()>)>;

// A fixed set of commands by name.
class Dispatcher {
 public:
  // Two commands of one name are a build mistake: the process ends at once.
  // `before` runs on a command's way in, on the thread that runs it.
  explicit Dispatcher(std::vector<Command> commands, std::function<void(const Command&)> before = {});

  // A built command by its exact name; nullptr otherwise.
  const Command* find(std::string_view name) const;
  std::vector<std::string> names() const;
  // Every row, built or not, in the table's order.
  const std::vector<Command>& rows() const { return commands_; }

  // Where task commands run (the async run time); by default a new thread each.
  void set_task_runner(TaskRunner runner);
  // Where blocking task commands run (the blocking pool); the task runner when unset.
  void set_blocking_runner(TaskRunner runner);

  // Finds the command and answers `reply` exactly once: now for a main command,
  // from a task for a task command. Returns false (and answers nothing) for an
  // unknown name; the shell then answers "Command {} not found". `args` is the
  // argument object as parsed; the row decodes its keys from it once.
  bool dispatch(const Context& ctx, std::string_view name, json::Node args, Reply reply) const;
  // The same from the arguments' text (an empty text is an empty object).
  bool dispatch(const Context& ctx, std::string_view name, std::string_view args_json, Reply reply) const;

  // Runs a command to its answer on the calling thread (the fleet, tests, the headless driver).
  [[nodiscard]] Answer call(const Context& ctx, std::string_view name, json::Node args) const;
  [[nodiscard]] Answer call(const Context& ctx, std::string_view name, std::string_view args_json) const;

 private:
  std::vector<Command> commands_;       // in the table's order
  std::vector<const Command*> sorted_;  // built ones, by name
  std::function<void(const Command&)> before_;
  mutable std::mutex m_;
  TaskRunner runner_;
  TaskRunner blocking_runner_;
};

// The table as JSON: [{"name", "run": "main"|"task", "keys": [{"key", "kind"}], "built"}].
json::Json describe(const std::vector<Command>& rows);

}  // namespace commands

// Unwraps a fallible value or answers its error.
#define TRY_ARG(var, expr)                                         \
  auto var##_result = (expr);                                      \
  if (!var##_result) return std::unexpected(var##_result.error()); \
  auto var = std::move(*var##_result)
