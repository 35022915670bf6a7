/*
 * Keeps the list of connected agents behind one lock and derives the labels they are shown under.
 * A connection is admitted first and receives the id that later calls use to attach its task,
 * client name, chosen name and confirmation. The entry lasts until it leaves or is disconnected,
 * and an id without an entry is tolerated throughout. Tasks are cancelled after the lock is
 * released. When the lock cannot be had, admit reports the error, while the other calls do nothing
 * or return an empty or fallback result.
 */
#include "mcp/agents.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <utility>

#include "util/json/text.hpp"

namespace mcp::agents {

namespace {

constexpr size_t kNameLength = 60;
constexpr size_t kTagLength = 4;

// The code point at `i` of valid UTF-8 and its length.
size_t next_cp(std::string_view s, size_t i, char32_t& cp) {
  const auto b = static_cast<unsigned char>(s[i]);
  // The lead byte gives the length, and the mask below strips its marker bits. For the bytes C3 A9
  // the length is 2, C3 & 1F leaves 3, and (3 << 6) | 29 gives E9.
  size_t len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
  // Keeps a sequence cut off at the end from being read past the string.
  len = std::min(len, s.size() - i);
  cp = len == 1 ? char32_t{b} : static_cast<char32_t>(b & (0x7Fu >> len));
  for (size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  return len;
}

// Runs of white space become single spaces, none at either end.
std::string collapsed(std::string_view s) {
  std::string out;
  bool gap = false;
  char32_t cp;
  for (size_t i = 0; i < s.size();) {
    const size_t len = next_cp(s, i, cp);
    if (util::is_white_space(cp)) {
      gap = true;
    } else {
      // The space is written when the next visible character arrives, so white space at the end
      // never gets out, and the check for empty output drops it at the start.
      if (gap && !out.empty()) out += ' ';
      gap = false;
      out.append(s.substr(i, len));
    }
    i += len;
  }
  return out;
}

std::string cleaned_name(std::string_view given) {
  // The order matters: next_cp needs valid UTF-8, so repair comes first, and collapsing before the
  // cut keeps runs of white space from using up the length limit.
  return util::first_code_points(collapsed(util::lossy_utf8(given)), kNameLength);
}

// Accepts both kinds of separator and ignores trailing ones: "/src/app/" gives "app". A path of
// separators alone gives an empty string, which base_label leaves out.
std::string leaf(std::string folder) {
  std::replace(folder.begin(), folder.end(), '\\', '/');
  while (!folder.empty() && folder.back() == '/') folder.pop_back();
  const auto slash = folder.rfind('/');
  return slash == std::string::npos ? folder : folder.substr(slash + 1);
}

// Returns one label per entry, in the same order. A label that occurs once stays bare; the others
// get a tag. Two agents labelled "bot · app" without sessions and with ids 3 and 7 become "bot ·
// app #3" and "bot · app #7", while a session "abcdef" would give "#abcd".
std::vector<std::string> listed_labels(const std::vector<Agent>& entries) {
  std::vector<std::string> base;
  for (const auto& e : entries) base.push_back(base_label(e));
  std::vector<std::string> out;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (std::count(base.begin(), base.end(), base[i]) == 1) {
      out.push_back(base[i]);
      continue;
    }
    const auto& session = entries[i].hello.session;
    const std::string tag = session ? util::for_dialog(util::first_code_points(util::lossy_utf8(*session), kTagLength))
                                    : std::to_string(entries[i].id);
    out.push_back(fmt::format("{} #{}", base[i], tag));
  }
  return out;
}

Agent* find(std::vector<Agent>& entries, uint64_t id) {
  auto it = std::find_if(entries.begin(), entries.end(), [&](const Agent& a) { return a.id == id; });
  return it == entries.end() ? nullptr : &*it;
}

std::expected<std::optional<std::string>, std::string> optional_text(const json::Node& n) {
  if (n.is_null()) return std::optional<std::string>{};
  if (n.is_string()) return std::optional<std::string>{n.s};
  return std::unexpected(json::invalid_type(n, "a string or null").text());
}

}  // namespace

json::Json hello_json(const Hello& hello) {
  return json::sorted(
      {{"agent", json::opt(hello.agent)}, {"session", json::opt(hello.session)}, {"folder", json::opt(hello.folder)}});
}

// Accepts two shapes: an array of exactly three values in the order agent, session, folder, or an
// object with those keys. In an object, missing keys stay unset and unknown keys are ignored, but
// a repeated known key is an error. Null means unset in both.
std::expected<Hello, std::string> read_hello(const json::Node& node) {
  Hello hello;
  if (node.type == json::Node::Type::Array) {
    if (node.items.size() != 3)
      return std::unexpected(fmt::format("a hello has 3 elements, not {}", node.items.size()));
    std::optional<std::string>* fields[] = {&hello.agent, &hello.session, &hello.folder};
    for (size_t i = 0; i < 3; ++i) {
      auto v = optional_text(node.items[i]);
      if (!v) return std::unexpected(v.error());
      *fields[i] = std::move(*v);
    }
    return hello;
  }
  if (!node.is_object()) return std::unexpected(json::invalid_type(node, "struct Hello").text());
  bool seen[3] = {false, false, false};
  const std::string_view names[3] = {"agent", "session", "folder"};
  std::optional<std::string>* fields[] = {&hello.agent, &hello.session, &hello.folder};
  for (const auto& m : node.members) {
    for (size_t i = 0; i < 3; ++i) {
      if (m.key != names[i]) continue;
      if (seen[i]) return std::unexpected(fmt::format("duplicate field `{}`", m.key));
      seen[i] = true;
      auto v = optional_text(m.value);
      if (!v) return std::unexpected(v.error());
      *fields[i] = std::move(*v);
    }
  }
  return hello;
}

json::Json to_json(const AgentView& view) {
  json::Json j = json::Json::object();
  j["id"] = view.id;
  j["label"] = view.label;
  j["folder"] = json::opt(view.folder);
  j["session"] = json::opt(view.session);
  j["confirmed"] = json::opt(view.confirmed);
  j["since"] = view.since;
  return j;
}

std::string base_label(const Agent& agent) {
  // A name the agent introduced itself with replaces the whole label, folder included. Otherwise
  // the hello's agent text comes before the client name, and "agent" is the last resort.
  if (agent.name) return util::for_dialog(*agent.name);
  std::string start;
  if (agent.hello.agent) {
    std::string_view a = *agent.hello.agent;
    // Drops the six characters of "_agent", then keeps what precedes the first underscore:
    // "foo-bar_1-2_agent" becomes "foo-bar". Without an underscore the find yields npos and the
    // whole text stays.
    if (util::ends_with(a, "_agent")) a.remove_suffix(6);
    start = std::string(a.substr(0, a.find('_')));
  } else if (agent.client) {
    start = *agent.client;
  } else {
    start = "agent";
  }
  if (agent.hello.folder) {
    const std::string end = leaf(*agent.hello.folder);
    if (!end.empty()) start = fmt::format("{} · {}", start, end);
  }
  return util::for_dialog(start);
}

uint64_t system_seconds() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(now).count();
  // A clock set before 1970 would give a negative count, which the unsigned type would turn into a
  // huge number.
  return s < 0 ? 0 : static_cast<uint64_t>(s);
}

Agents::Agents(Clock clock) : clock_(std::move(clock)) {}

// The limit is checked and the entry added under one lock, so two connections arriving together
// cannot both take the last place. The counter moves on with each admission, so a departed agent's
// id is not handed to the next one.
std::expected<uint64_t, std::string> Agents::admit(const Hello& hello) {
  auto entries = entries_.lock();
  if (!entries) return std::unexpected(entries.error());
  if ((*entries)->size() >= kMaxAgents) {
    std::vector<std::string> labels;
    for (const auto& e : **entries) labels.push_back(base_label(e));
    return std::unexpected(
        fmt::format("Tavrin already has {} agents connected ({}): close one, or wait for one to finish.", kMaxAgents,
                    util::joined(labels, ", ")));
  }
  Agent a;
  a.hello = hello;
  a.id = ++next_id_;
  a.since = clock_();
  (*entries)->push_back(std::move(a));
  return (*entries)->back().id;
}

void Agents::serving(uint64_t id, TaskHandle task) {
  TaskHandle replaced;  // let go after the lock, never cancelled
  {
    auto entries = entries_.lock();
    if (!entries) return;
    if (Agent* a = find(**entries, id)) {
      replaced = std::exchange(a->task, std::move(task));
      return;
    }
  }
  // Reached when the entry was removed before its task was handed over. No later disconnect could
  // find this task, so it is cancelled here.
  if (task) task->cancel();
}

void Agents::client(uint64_t id, std::string_view name) {
  auto entries = entries_.lock();
  if (!entries) return;
  if (Agent* a = find(**entries, id)) a->client = std::string(name);
}

// Fails just for a name that is blank after cleaning. The cleaned name is returned even when no
// entry has the id, so a result does not prove that it was stored.
std::expected<std::string, std::string> Agents::introduce(uint64_t id, std::string_view name) {
  std::string clean = cleaned_name(name);
  if (clean.empty()) return std::unexpected(std::string("the name must not be empty"));
  clean = util::for_dialog(clean);
  auto entries = entries_.lock();
  if (!entries) return clean;
  if (Agent* a = find(**entries, id)) a->name = clean;
  return clean;
}

std::optional<std::string> Agents::label(uint64_t id) {
  auto entries = entries_.lock();
  if (!entries) return std::nullopt;
  // Whether a label needs a tag depends on the other agents, so the labels of the whole list are
  // worked out for one id. An agent's label can therefore change as others come and go.
  auto labels = listed_labels(**entries);
  for (size_t i = 0; i < (*entries)->size(); ++i)
    if ((**entries)[i].id == id) return labels[i];
  return std::nullopt;
}

std::optional<std::string> Agents::session(uint64_t id) {
  auto entries = entries_.lock();
  if (!entries) return std::nullopt;
  if (Agent* a = find(**entries, id)) return a->hello.session;
  return std::nullopt;
}

// Empty covers an unknown id as well as an agent with no answer stored yet.
std::optional<bool> Agents::confirmed(uint64_t id) {
  auto entries = entries_.lock();
  if (!entries) return std::nullopt;
  if (Agent* a = find(**entries, id)) return a->confirmed;
  return std::nullopt;
}

void Agents::set_confirmed(uint64_t id, bool answer) {
  auto entries = entries_.lock();
  if (!entries) return;
  if (Agent* a = find(**entries, id)) a->confirmed = answer;
}

std::vector<AgentView> Agents::list() {
  auto entries = entries_.lock();
  if (!entries) return {};
  // Labels are matched to entries by index, so both must come from the same locked state.
  auto labels = listed_labels(**entries);
  std::vector<AgentView> out;
  for (size_t i = 0; i < (*entries)->size(); ++i) {
    const Agent& a = (**entries)[i];
    out.push_back(
        AgentView{a.id, labels[i], a.hello.folder, a.hello.session, a.confirmed, static_cast<int64_t>(a.since)});
  }
  return out;
}

size_t Agents::count() {
  auto entries = entries_.lock();
  return entries ? (*entries)->size() : 0;
}

void Agents::leave(uint64_t id) {
  // Declared before the lock so that it is destroyed after it: the removed entry and its task
  // handle are let go once the list is free again. The task is not cancelled, unlike in
  // disconnect.
  std::vector<Agent> gone;
  auto entries = entries_.lock();
  if (!entries) return;
  auto& list = **entries;
  // The stable form keeps the remaining agents in the order they were admitted.
  auto it = std::stable_partition(list.begin(), list.end(), [&](const Agent& a) { return a.id != id; });
  std::move(it, list.end(), std::back_inserter(gone));
  list.erase(it, list.end());
}

bool Agents::disconnect(uint64_t id) {
  TaskHandle task;
  {
    auto entries = entries_.lock();
    if (!entries) return false;
    auto& list = **entries;
    auto it = std::find_if(list.begin(), list.end(), [&](const Agent& a) { return a.id == id; });
    if (it == list.end()) return false;
    // The handle is taken out before the entry is erased, so that cancelling can wait until the
    // lock is gone. The result says whether an entry was removed, even if it had no task yet.
    task = std::move(it->task);
    list.erase(it);
  }
  if (task) task->cancel();
  return true;
}

void Agents::disconnect_all() {
  std::vector<Agent> gone;
  {
    auto entries = entries_.lock();
    if (!entries) return;
    // A moved-from vector has no guaranteed content, so it is cleared explicitly before the lock
    // is released.
    gone = std::move(**entries);
    (*entries)->clear();
  }
  for (auto& a : gone)
    if (a.task) a.task->cancel();
}

void Agents::poison() {
  if (auto entries = entries_.lock()) entries->poison();
}

}  // namespace mcp::agents
