#pragma once
// The access policy: what coding agents may do in each repository of the
// library, set per scope (application, profile, project, repository) and per
// remembered agent session, stored in agent-access.json.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "library/library.hpp"
#include "util/json/json.hpp"

namespace agent_access {

// Ordered: a lower mode is more restrictive.
enum class Mode { off, ask, allow };
enum class Level { read, fetch, write_ask, write, push, push_always };
enum class Scope { tavrin, profile, project, repo };

std::string_view name(Mode m);
std::string_view name(Level l);
std::string_view name(Scope s);
std::optional<Mode> parse_mode(std::string_view text);
std::optional<Level> parse_level(std::string_view text);
std::optional<Scope> parse_scope(std::string_view text);

// Tool or group name → mode, in byte order of the key.
using Rules = std::map<std::string, Mode>;

struct Group {
  std::string_view name;
  std::span<const std::string_view> tools;
  bool can_ask;
  bool risky;
  bool fixed;  // its tools can only be ruled as a whole
};

// The nine groups of the 32 guarded tools, in their fixed order.
std::span<const Group> groups();
// The group that lists the tool; nullptr for a group name or any unguarded text.
const Group* group_of(std::string_view tool);
// The group of that name; nullptr when there is none.
const Group* group_named(std::string_view name);

// Whether every key names a group or a loose tool and every mode suits it.
[[nodiscard]] std::expected<void, std::string> check(const Rules& rules);
// The rules a level stands for, folded by group.
Rules preset(Level level);

// The modes of the guarded tools of one repository, by tool name: all 32 for a
// repository of the library, none for an id the library lacks.
struct Perms {
  std::map<std::string, Mode> modes;
  bool operator==(const Perms&) const = default;

  // The tools that have exactly this mode, in name order.
  std::vector<std::string> with(Mode m) const;
};

// One repository an agent may reach. Owns copies of everything, so it stays
// valid once the library and policy locks are released.
struct AllowedRepo {
  std::string id;
  std::string name;
  std::string place;
  std::string path;
  Perms perms;
  bool operator==(const AllowedRepo&) const = default;
};

// What a remembered session's rules raise in one repository.
struct SessionExtras {
  std::string place;
  std::vector<std::string> tools;
  bool operator==(const SessionExtras&) const = default;
};

// The mode of every guarded tool from rule layers, widest first: within a layer
// a tool key beats its group's key, a narrower layer beats every wider one,
// and a tool no layer names is off.
Perms resolve(std::span<const Rules* const> layers);
// A session's rules for a repository applied over its modes. Unconfirmed
// rules may only lower a mode; confirmed ones set it.
Perms with_session(Perms perms, const Rules& session_rules, bool confirmed);
// The tools whose mode the session's rules would raise, in name order.
std::vector<std::string> extras(const Perms& perms, const Rules& session_rules);
// "profile › project › repository", or "profile › repository" outside a
// project; "?" for a profile the library lacks.
std::string place(const library::Library& lib, const library::RepoEntry& repo);

struct RememberedSession {
  std::string label;
  std::optional<std::string> folder;
  int64_t first_seen = 0;
  int64_t last_seen = 0;
  std::map<std::string, Rules> repos;  // repository id → the session's own rules
  bool operator==(const RememberedSession&) const = default;
};

struct AgentAccess {
  Rules tavrin;
  std::map<std::string, Rules> profiles;
  std::map<std::string, Rules> projects;
  std::map<std::string, Rules> repos;
  std::map<std::string, RememberedSession> sessions;
  bool operator==(const AgentAccess&) const = default;

  // Never fails: a file that cannot be read gives the empty policy silently; one
  // that does not decode is logged as a warning and gives the empty policy.
  // `undecodable`, when given, tells whether a file was there that did not decode.
  static AgentAccess load(const std::filesystem::path& path, bool* undecodable = nullptr);
  // Pretty JSON through the atomic writer; the policy in memory is untouched.
  [[nodiscard]] std::expected<void, std::string> save(const std::filesystem::path& path) const;

  // Drops rules and session entries naming what the library no longer holds,
  // and sessions left without repositories; true when anything went.
  bool prune(const library::Library& lib);

  // The level's rules for each listed repository, or none to remove them.
  [[nodiscard]] std::expected<void, std::string> set(const library::Library& lib,
                                                     const std::vector<std::string>& repo_ids,
                                                     std::optional<Level> level);
  [[nodiscard]] std::expected<void, std::string> set_rules(const library::Library& lib, Scope scope,
                                                           const std::optional<std::string>& id, Rules rules);
  [[nodiscard]] std::expected<void, std::string> set_session_rules(const library::Library& lib,
                                                                   const std::string& session, const std::string& repo,
                                                                   Rules rules, const std::string& label,
                                                                   const std::optional<std::string>& folder,
                                                                   int64_t now);
  // Refreshes a remembered session; false (and nothing changed) when it is not remembered.
  bool seen(const std::string& session, const std::string& label, const std::optional<std::string>& folder,
            int64_t now);
  bool forget_session(const std::string& session, const std::optional<std::string>& repo);
  // Removes the sessions last seen before the cutoff; answers how many.
  size_t forget_unseen(int64_t cutoff);

  AgentAccess clone() const { return *this; }

  // Computed afresh on every call; nothing is cached.
  Perms perms(const library::Library& lib, std::string_view repo_id) const;
  Perms perms_for(const library::Library& lib, std::string_view repo_id, const std::optional<std::string>& session,
                  bool confirmed) const;
  // One entry per library repository, in library order, that the session's
  // rules raise above the policy without the session.
  std::vector<SessionExtras> session_extras(const library::Library& lib, const std::string& session) const;
};

// The repositories open to an agent (read allowed), in library order.
std::vector<AllowedRepo> allowed_repos(const AgentAccess& access, const library::Library& lib,
                                       const std::optional<std::string>& session, bool confirmed);
// The place labels, in library order, of the repositories where a risky tool
// is allowed without asking after the change but was not before.
std::vector<std::string> newly_unguarded(const library::Library& lib, const AgentAccess& before,
                                         const AgentAccess& after);

json::Json to_json(Mode m);
json::Json to_json(const Rules& rules);
json::Json to_json(const RememberedSession& s);
json::Json to_json(const AgentAccess& a);

[[nodiscard]] json::Result<Mode> mode_from(const json::Node& n);
[[nodiscard]] json::Result<Rules> rules_from(const json::Node& n);
[[nodiscard]] json::Result<Level> level_from(const json::Node& n);
[[nodiscard]] json::Result<Scope> scope_from(const json::Node& n);
[[nodiscard]] json::Result<RememberedSession> session_from(const json::Node& n);
[[nodiscard]] json::Result<AgentAccess> agent_access_from(const json::Node& n);
// Decodes agent-access.json's text (the reader's message with line and column on failure).
[[nodiscard]] std::expected<AgentAccess, std::string> parse(std::string_view text);

}  // namespace agent_access
