/*
 * Holds the rules for what agents may do: maps from a group or tool name to off, ask or allow,
 * kept for the whole program, for profiles, projects and repositories, and for single sessions.
 * The tables at the top drive the checks, the presets and the conversion of names. Loading turns a
 * JSON record into these maps, and an edit checks its rules and ids before it touches them. Edits
 * change memory alone, so a caller that wants them kept has to call save afterwards.
 */
#include "agent_access/agent_access.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "diagnostics/diagnostics.hpp"
#include "fsutil/fsutil.hpp"
#include "util/json/text.hpp"

namespace agent_access {

namespace {

constexpr std::string_view kTarget = "tavrin_lib::agent_access";

// The size must match the number of names in this and the following arrays: with a larger size the
// rest would be empty names, which group_of would accept as tools. A tool belongs in one array,
// since group_of stops at the first group that has it.
constexpr std::array<std::string_view, 9> kRead = {"list_refs",       "commit_log", "commit_detail",
                                                   "working_changes", "file_diff",  "list_stashes",
                                                   "list_submodules", "lfs_status", "list_worktrees"};
constexpr std::array<std::string_view, 2> kFetch = {"fetch", "list_locks"};
constexpr std::array<std::string_view, 4> kWorkingTree = {"stage", "unstage", "stash", "stash_apply"};
constexpr std::array<std::string_view, 3> kBranches = {"create_branch", "switch_branch", "create_tag"};
constexpr std::array<std::string_view, 4> kHistory = {"commit", "merge", "cherry_pick", "revert"};
constexpr std::array<std::string_view, 2> kWorktrees = {"add_worktree", "remove_worktree"};
constexpr std::array<std::string_view, 2> kRemote = {"push", "push_tag"};
constexpr std::array<std::string_view, 2> kDestructive = {"discard_changes", "stash_drop"};
constexpr std::array<std::string_view, 4> kOther = {"lfs_pull", "update_submodules", "lock_file", "unlock_file"};

// Group and tool names are also the keys of stored rules. After a rename, old files still load,
// because the reader does not compare keys with this table, but check refuses the old key at the
// next edit.
const std::array<Group, 9> kGroups = {{
    {"read", kRead, false, false, true},
    {"fetch", kFetch, true, false, false},
    {"working_tree", kWorkingTree, true, false, false},
    {"branches", kBranches, true, false, false},
    {"history", kHistory, true, false, false},
    {"worktrees", kWorktrees, true, false, false},
    {"remote", kRemote, true, true, false},
    {"destructive", kDestructive, true, true, false},
    {"other", kOther, true, false, false},
}};

// The position of a name is the value of its enumerator: name() indexes with the enum and
// parse_name casts the index back. A change of order in the enum has to be made here as well, and
// for levels in the rows of tier.
constexpr std::array<std::string_view, 3> kModeNames = {"off", "ask", "allow"};
constexpr std::array<std::string_view, 6> kLevelNames = {"read", "fetch", "write_ask", "write", "push", "push_always"};
constexpr std::array<std::string_view, 4> kScopeNames = {"tavrin", "profile", "project", "repo"};

// Exact comparison, capitals included; no match gives nothing, which leaves the wording of the
// fault to the caller.
template <class E, size_t N>
std::optional<E> parse_name(const std::array<std::string_view, N>& names, std::string_view text) {
  for (size_t i = 0; i < N; ++i)
    if (names[i] == text) return static_cast<E>(i);
  return std::nullopt;
}

// The mode each level gives one tool, by level in declared order.
std::array<Mode, 6> tier(std::string_view tool) {
  using enum Mode;
  // Tools named one by one are tested because their mode differs from the others of their group:
  // add_worktree asks from write_ask on, while remove_worktree stays off until push. A tool in no
  // group falls through to the last row.
  const Group* g = group_of(tool);
  if (g && g->name == "read") return {allow, allow, allow, allow, allow, allow};
  if (g && g->name == "fetch") return {off, allow, allow, allow, allow, allow};
  if (tool == "add_worktree") return {off, off, ask, ask, ask, allow};
  // Off up to write, then allowed at push without ever asking.
  if (tool == "lock_file" || tool == "unlock_file") return {off, off, off, off, allow, allow};
  if (tool == "remove_worktree" || (g && (g->name == "remote" || g->name == "destructive")))
    return {off, off, off, off, ask, allow};
  // The usual row for changes inside the repository. For "commit", read and fetch give off,
  // write_ask gives ask, and write and above give allow.
  return {off, off, ask, allow, allow, allow};
}

template <class T>
bool has_id(const std::vector<T>& items, const std::string& id) {
  return std::any_of(items.begin(), items.end(), [&](const T& t) { return t.id == id; });
}

// Tests the key alone, which is what prune needs: an entry stays when its id is still in the
// library.
template <class V, class Keep>
void erase_unless(std::map<std::string, V>& m, Keep keep) {
  std::erase_if(m, [&](const auto& kv) { return !keep(kv.first); });
}

json::Json id_map(const std::map<std::string, Rules>& m) {
  json::Json j = json::Json::object();
  for (const auto& [id, rules] : m) j[id] = to_json(rules);
  return j;
}

// Older files may give a repository a level name in place of its rules.
json::Result<Rules> repo_rules_from(const json::Node& n) {
  if (n.is_string()) {
    auto level = parse_level(n.s);
    if (!level)
      return std::unexpected(
          json::unknown_variant(n, n.s, {"read", "fetch", "write_ask", "write", "push", "push_always"}));
    // The level is expanded while loading, so the next save writes the repository's rules in full.
    // Just the top-level "repos" map takes this form; the repositories of a session go through
    // rules_from.
    return preset(*level);
  }
  if (n.is_object()) return rules_from(n);
  return std::unexpected(json::invalid_type(n, "a map of rules or a level name"));
}

template <class T, class F>
json::Field map_field(std::string_view key, std::map<std::string, T>& out, F read) {
  // `read` is captured by value because the field is used after this function has returned; `out`
  // is a reference, so the target must live until the record has been read.
  return {key, false, [&out, read](const json::Node& n) -> json::Result<void> {
            auto v = json::as_map<T>(n, read);
            // The target is replaced after the whole map has read well; on a fault it keeps what
            // it had.
            if (!v) return std::unexpected(v.error());
            out = std::move(*v);
            return {};
          }};
}

json::Field i64_field(std::string_view key, int64_t& out) {
  return {key, true, [&out](const json::Node& n) -> json::Result<void> {
            auto v = json::as_i64(n);
            if (!v) return std::unexpected(v.error());
            out = *v;
            return {};
          }};
}

}  // namespace

std::string_view name(Mode m) { return kModeNames[static_cast<size_t>(m)]; }
std::string_view name(Level l) { return kLevelNames[static_cast<size_t>(l)]; }
std::string_view name(Scope s) { return kScopeNames[static_cast<size_t>(s)]; }
std::optional<Mode> parse_mode(std::string_view text) { return parse_name<Mode>(kModeNames, text); }
std::optional<Level> parse_level(std::string_view text) { return parse_name<Level>(kLevelNames, text); }
std::optional<Scope> parse_scope(std::string_view text) { return parse_name<Scope>(kScopeNames, text); }

std::span<const Group> groups() { return kGroups; }

// The pointer leads into the static table, so it stays valid and must not be freed; null means the
// tool is in no group.
const Group* group_of(std::string_view tool) {
  for (const auto& g : kGroups)
    if (std::find(g.tools.begin(), g.tools.end(), tool) != g.tools.end()) return &g;
  return nullptr;
}

const Group* group_named(std::string_view name) {
  for (const auto& g : kGroups)
    if (g.name == name) return &g;
  return nullptr;
}

// Run by set_rules and set_session_rules before they change anything; it stops at the first bad
// key. Empty rules pass, and those callers use them to remove an entry.
std::expected<void, std::string> check(const Rules& rules) {
  for (const auto& [key, mode] : rules) {
    // Groups are looked up before tools. The name "fetch" is both, and as a key it therefore
    // stands for the whole group, list_locks included.
    const Group* g = group_named(key);
    if (!g) {
      g = group_of(key);
      if (!g) return std::unexpected(fmt::format("no action or group named {}", key));
      // The tools of a fixed group share one mode, so a key for one of them is refused while the
      // group's own name is accepted.
      if (g->fixed) return std::unexpected(fmt::format("{} goes with the rest of {}", key, g->name));
    }
    // For a tool's key, g is the group that owns it, so the limit on asking holds for the single
    // tool too.
    if (mode == Mode::ask && !g->can_ask) return std::unexpected(fmt::format("{} is only ever off or allowed", key));
  }
  return {};
}

// Writes one key for a group whose tools all get the same mode and one per tool otherwise. At
// write, working_tree is a single allow, but worktrees splits into add_worktree ask and
// remove_worktree off, and other splits into its four tools; that makes 13 keys. At push_always
// each group is uniform, which leaves 9.
Rules preset(Level level) {
  auto at = static_cast<size_t>(level);
  Rules out;
  for (const auto& g : kGroups) {
    // The first tool sets the mode the others are compared with, so a group must not be empty.
    Mode first = tier(g.tools.front())[at];
    bool same = std::all_of(g.tools.begin(), g.tools.end(), [&](std::string_view t) { return tier(t)[at] == first; });
    if (same) {
      out.emplace(std::string(g.name), first);
    } else {
      for (auto t : g.tools) out.emplace(std::string(t), tier(t)[at]);
    }
  }
  return out;
}

json::Json to_json(Mode m) { return std::string(name(m)); }

json::Json to_json(const Rules& rules) {
  json::Json j = json::Json::object();
  for (const auto& [key, mode] : rules) j[key] = to_json(mode);
  return j;
}

json::Json to_json(const RememberedSession& s) {
  json::Json j = json::Json::object();
  j["label"] = s.label;
  j["folder"] = json::opt(s.folder);
  j["first_seen"] = s.first_seen;
  j["last_seen"] = s.last_seen;
  j["repos"] = id_map(s.repos);
  return j;
}

// The keys must stay those that agent_access_from reads, or saved rules would be lost at the next
// load.
json::Json to_json(const AgentAccess& a) {
  json::Json sessions = json::Json::object();
  for (const auto& [id, s] : a.sessions) sessions[id] = to_json(s);
  json::Json j = json::Json::object();
  j["tavrin"] = to_json(a.tavrin);
  j["profiles"] = id_map(a.profiles);
  j["projects"] = id_map(a.projects);
  j["repos"] = id_map(a.repos);
  j["sessions"] = std::move(sessions);
  return j;
}

json::Result<Mode> mode_from(const json::Node& n) {
  if (!n.is_string()) return std::unexpected(json::invalid_type(n, "enum Mode"));
  auto m = parse_mode(n.s);
  // The names are listed again for the fault's text, so a new mode has to be added here as well as
  // in kModeNames.
  if (!m) return std::unexpected(json::unknown_variant(n, n.s, {"off", "ask", "allow"}));
  return *m;
}

// Keys are taken as they are, without check, so a file that names an unknown tool still loads.
json::Result<Rules> rules_from(const json::Node& n) { return json::as_map<Mode>(n, mode_from); }

json::Result<Level> level_from(const json::Node& n) {
  if (!n.is_string()) return std::unexpected(json::invalid_type(n, "enum Level"));
  auto l = parse_level(n.s);
  if (!l)
    return std::unexpected(
        json::unknown_variant(n, n.s, {"read", "fetch", "write_ask", "write", "push", "push_always"}));
  return *l;
}

json::Result<Scope> scope_from(const json::Node& n) {
  if (!n.is_string()) return std::unexpected(json::invalid_type(n, "enum Scope"));
  auto s = parse_scope(n.s);
  if (!s) return std::unexpected(json::unknown_variant(n, n.s, {"tavrin", "profile", "project", "repo"}));
  return *s;
}

// The label and both times must be present; a session without "folder" or "repos" reads with those
// empty.
json::Result<RememberedSession> session_from(const json::Node& n) {
  RememberedSession s;
  auto r = json::read_record(n, "struct RememberedSession",
                             {{"label", true, json::into(s.label)},
                              {"folder", false, json::into(s.folder)},
                              i64_field("first_seen", s.first_seen),
                              i64_field("last_seen", s.last_seen),
                              map_field("repos", s.repos, rules_from)});
  if (!r) return std::unexpected(r.error());
  return s;
}

// None of the keys is required, so "{}" reads as an AgentAccess with its defaults.
json::Result<AgentAccess> agent_access_from(const json::Node& n) {
  AgentAccess a;
  auto r = json::read_record(n, "struct AgentAccess",
                             {{"tavrin", false,
                               [&](const json::Node& v) -> json::Result<void> {
                                 auto rules = rules_from(v);
                                 if (!rules) return std::unexpected(rules.error());
                                 a.tavrin = std::move(*rules);
                                 return {};
                               }},
                              map_field("profiles", a.profiles, rules_from),
                              map_field("projects", a.projects, rules_from),
                              map_field("repos", a.repos, repo_rules_from),
                              map_field("sessions", a.sessions, session_from)});
  if (!r) return std::unexpected(r.error());
  return a;
}

std::expected<AgentAccess, std::string> parse(std::string_view text) {
  auto node = json::parse(text);
  if (!node) return std::unexpected(node.error().text());
  auto a = agent_access_from(*node);
  if (!a) return std::unexpected(a.error().text());
  return std::move(*a);
}

// Hands back a usable object in each case: when the file cannot be read or understood, that is a
// default one. `undecodable` becomes true just when the bytes were read but did not parse, so a
// caller can tell a damaged record from a missing file before saving over it.
AgentAccess AgentAccess::load(const std::filesystem::path& path, bool* undecodable) {
  // Reset first, so the caller need not set it and the early returns leave it false.
  if (undecodable) *undecodable = false;
  auto bytes = fsutil::read_regular(path, fsutil::kRecordFileLimit);
  if (!bytes) {
    // A file the reader refuses (a FIFO, a device, an oversized file) is logged;
    // one the system cannot read, such as a folder, counts as empty silently.
    if (bytes.error().refused())
      diagnostics::warn(kTarget, "{} is unreadable ({}): no repository is open to agents", util::quoted(path),
                        bytes.error().text);
    return {};
  }
  auto a = parse(*bytes);
  if (!a) {
    if (undecodable) *undecodable = true;
    diagnostics::warn(kTarget, "{} is unreadable ({}): no repository is open to agents", util::quoted(path), a.error());
    return {};
  }
  return std::move(*a);
}

std::expected<void, std::string> AgentAccess::save(const std::filesystem::path& path) const {
  return fsutil::save_record(path, to_json(*this));
}

// Drops rules for ids the library no longer has and tells whether anything changed, by comparing
// with a copy, so the caller knows whether to save. The program-wide rules have no id and stay.
bool AgentAccess::prune(const library::Library& lib) {
  AgentAccess before = *this;
  auto repo_known = [&](const std::string& id) { return has_id(lib.repos, id); };
  erase_unless(repos, repo_known);
  erase_unless(projects, [&](const std::string& id) { return has_id(lib.projects, id); });
  erase_unless(profiles, [&](const std::string& id) { return has_id(lib.profiles, id); });
  // Must come before sessions are dropped: a session may become empty through this very step.
  for (auto& [id, s] : sessions) erase_unless(s.repos, repo_known);
  std::erase_if(sessions, [](const auto& kv) { return kv.second.repos.empty(); });
  return *this != before;
}

// The ids are all checked in a first pass, so one unknown id leaves the rules of the others
// unchanged.
std::expected<void, std::string> AgentAccess::set(const library::Library& lib, const std::vector<std::string>& repo_ids,
                                                  std::optional<Level> level) {
  for (const auto& id : repo_ids)
    if (!has_id(lib.repos, id)) return std::unexpected(fmt::format("no repository with id {}", id));
  for (const auto& id : repo_ids) {
    // A level replaces the repository's rules as a whole, with nothing merged; no level removes
    // them, so the repository has none of its own.
    if (level)
      repos.insert_or_assign(id, preset(*level));
    else
      repos.erase(id);
  }
  return {};
}

std::expected<void, std::string> AgentAccess::set_rules(const library::Library& lib, Scope scope,
                                                        const std::optional<std::string>& id, Rules rules) {
  if (auto c = check(rules); !c) return c;
  // This scope has no id, so one that is passed is ignored. Empty rules are stored here as an
  // empty map, unlike below, where they remove the entry.
  if (scope == Scope::tavrin) {
    tavrin = std::move(rules);
    return {};
  }
  std::string_view kind;
  bool known = false;
  std::map<std::string, Rules>* target = nullptr;
  switch (scope) {
    case Scope::profile:
      kind = "profile";
      target = &profiles;
      // Tests id first, so an absent one is not dereferenced; the missing id is reported after the
      // switch, before the unknown one.
      known = id && has_id(lib.profiles, *id);
      break;
    case Scope::project:
      kind = "project";
      target = &projects;
      known = id && has_id(lib.projects, *id);
      break;
    case Scope::repo:
    // The tavrin scope has returned above; its label is here to complete the switch.
    case Scope::tavrin:
      kind = "repository";
      target = &repos;
      known = id && has_id(lib.repos, *id);
      break;
  }
  if (!id) return std::unexpected(fmt::format("which {}?", kind));
  if (!known) return std::unexpected(fmt::format("no {} with id {}", kind, *id));
  // An id without rules has no entry, rather than an empty map, so being in the map means having
  // rules of its own.
  if (rules.empty())
    target->erase(*id);
  else
    target->insert_or_assign(*id, std::move(rules));
  return {};
}

std::expected<void, std::string> AgentAccess::set_session_rules(const library::Library& lib, const std::string& session,
                                                                const std::string& repo, Rules rules,
                                                                const std::string& label,
                                                                const std::optional<std::string>& folder, int64_t now) {
  if (auto c = check(rules); !c) return c;
  // Trimmed for this test alone; the session is looked up and stored under the text as given.
  if (util::trim(session).empty()) return std::unexpected(std::string("which session?"));
  if (!has_id(lib.repos, repo)) return std::unexpected(fmt::format("no repository with id {}", repo));
  if (!rules.empty()) {
    // An existing session is kept with its other repositories and both its times; `now` is used
    // just for a new one. Later sightings are recorded by seen.
    auto [it, added] = sessions.try_emplace(session);
    if (added) {
      it->second.first_seen = now;
      it->second.last_seen = now;
    }
    // An empty label or an absent folder means not known this time, so the earlier value stays.
    if (!label.empty()) it->second.label = label;
    if (folder) it->second.folder = folder;
    it->second.repos.insert_or_assign(repo, std::move(rules));
    return {};
  }
  // Empty rules take the repository away from the session. An unknown session or repository is no
  // fault, and label, folder and time are not used on this path.
  auto it = sessions.find(session);
  if (it != sessions.end()) {
    it->second.repos.erase(repo);
    // A session is remembered for its rules, so it goes with the last of them.
    if (it->second.repos.empty()) sessions.erase(it);
  }
  return {};
}

// Updates a session that already has an entry and does not create one; false means nothing changed
// and there is nothing to save.
bool AgentAccess::seen(const std::string& session, const std::string& label, const std::optional<std::string>& folder,
                       int64_t now) {
  auto it = sessions.find(session);
  if (it == sessions.end()) return false;
  it->second.last_seen = now;
  if (!label.empty()) it->second.label = label;
  if (folder) it->second.folder = folder;
  return true;
}

// Without a repository the whole session goes. The result tells whether something was removed, so
// a known session that lacks the given repository gives false.
bool AgentAccess::forget_session(const std::string& session, const std::optional<std::string>& repo) {
  auto it = sessions.find(session);
  if (it == sessions.end()) return false;
  if (!repo) {
    sessions.erase(it);
    return true;
  }
  // Noted before the next step, which may erase the session and leave `it` invalid.
  bool had = it->second.repos.erase(*repo) > 0;
  if (it->second.repos.empty()) sessions.erase(it);
  return had;
}

// A session last seen exactly at the cutoff stays. The cutoff must be in the same unit as the
// `now` given to seen and set_session_rules; the result is the number of sessions removed.
size_t AgentAccess::forget_unseen(int64_t cutoff) {
  return std::erase_if(sessions, [&](const auto& kv) { return kv.second.last_seen < cutoff; });
}

}  // namespace agent_access
