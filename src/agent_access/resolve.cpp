// How the layers of the policy combine into the mode of each guarded tool.
#include <fmt/format.h>

#include <array>

#include "agent_access/agent_access.hpp"

namespace agent_access {

namespace {

// Points into the map instead of copying, so the result is good only while that entry stays in
// place. Null means nothing is stored for the id, and resolve skips such a layer.
const Rules* rules_at(const std::map<std::string, Rules>& m, const std::string& id) {
  auto it = m.find(id);
  return it == m.end() ? nullptr : &it->second;
}

// A session's mode for a tool: its own key, else its group's.
std::optional<Mode> session_value(const Rules& rules, const std::string& tool) {
  if (auto it = rules.find(tool); it != rules.end()) return it->second;
  if (const Group* g = group_of(tool))
    if (auto it = rules.find(std::string(g->name)); it != rules.end()) return it->second;
  // No value differs from off: the session says nothing about this tool, so the policy's mode
  // stands.
  return std::nullopt;
}

// A tool missing from the modes counts as not allowed, so the empty Perms of an unknown repository
// answers false here.
bool allowed(const Perms& p, const std::string& tool) {
  auto it = p.modes.find(tool);
  return it != p.modes.end() && it->second == Mode::allow;
}

}  // namespace

std::vector<std::string> Perms::with(Mode m) const {
  std::vector<std::string> out;
  for (const auto& [tool, mode] : modes)
    if (mode == m) out.push_back(tool);
  return out;
}

Perms resolve(std::span<const Rules* const> layers) {
  Perms out;
  for (const auto& g : groups()) {
    const std::string group(g.name);
    for (auto t : g.tools) {
      const std::string tool(t);
      Mode mode = Mode::off;
      // Each layer that names the tool or its group overwrites what wider layers said. With group
      // ask in the first layer, tool allow in the second and group off in the third, the mode goes
      // ask, allow, off: a narrower group key beats a wider tool key.
      for (const Rules* layer : layers) {
        if (!layer) continue;
        // The group's key must be read before the tool's, so that the tool's own key wins within
        // one layer.
        if (auto it = layer->find(group); it != layer->end()) mode = it->second;
        if (auto it = layer->find(tool); it != layer->end()) mode = it->second;
      }
      // Applied after the last layer, so a wide ask can still be replaced by a narrower allow. An
      // ask that survives in a group that cannot ask falls to off, never up to allow.
      if (mode == Mode::ask && !g.can_ask) mode = Mode::off;
      out.modes.emplace(tool, mode);
    }
  }
  return out;
}

Perms with_session(Perms perms, const Rules& session_rules, bool confirmed) {
  for (auto& [tool, mode] : perms.modes) {
    if (auto v = session_value(session_rules, tool)) {
      // Relies on the order off < ask < allow. Over a policy of ask, a session's allow changes
      // nothing until confirmed, while its off takes effect either way.
      if (confirmed || *v < mode) mode = *v;
    }
    const Group* g = group_of(tool);
    // Needed again after resolve, because the session can bring in an ask itself: allow lowered to
    // ask in a group that cannot ask ends as off.
    if (mode == Mode::ask && g && !g->can_ask) mode = Mode::off;
  }
  return perms;
}

std::vector<std::string> extras(const Perms& perms, const Rules& session_rules) {
  std::vector<std::string> out;
  for (const auto& [tool, mode] : perms.modes)
    if (auto v = session_value(session_rules, tool); v && *v > mode) out.push_back(tool);
  return out;
}

std::string place(const library::Library& lib, const library::RepoEntry& repo) {
  const library::Profile* profile = lib.profile(repo.profile_id);
  const std::string profile_part = profile ? profile->name : "?";
  // A project id the library cannot find falls through to the two-part form.
  if (repo.project_id)
    if (const library::Project* project = lib.project(*repo.project_id))
      return fmt::format("{} \u203a {} \u203a {}", profile_part, project->name, repo.name);
  return fmt::format("{} \u203a {}", profile_part, repo.name);
}

Perms AgentAccess::perms(const library::Library& lib, std::string_view repo_id) const {
  const library::RepoEntry* repo = lib.repo(repo_id);
  if (!repo) return {};
  // Widest to narrowest, the order resolve depends on. Null entries stand for scopes without rules
  // or a repository outside any project.
  std::array<const Rules*, 4> layers = {&tavrin, rules_at(profiles, repo->profile_id),
                                        repo->project_id ? rules_at(projects, *repo->project_id) : nullptr,
                                        rules_at(repos, repo->id)};
  return resolve(layers);
}

Perms AgentAccess::perms_for(const library::Library& lib, std::string_view repo_id,
                             const std::optional<std::string>& session, bool confirmed) const {
  Perms p = perms(lib, repo_id);
  if (!session) return p;
  auto s = sessions.find(*session);
  if (s == sessions.end()) return p;
  const Rules* rules = rules_at(s->second.repos, std::string(repo_id));
  return rules ? with_session(std::move(p), *rules, confirmed) : p;
}

std::vector<SessionExtras> AgentAccess::session_extras(const library::Library& lib, const std::string& session) const {
  std::vector<SessionExtras> out;
  auto s = sessions.find(session);
  if (s == sessions.end()) return out;
  for (const auto& repo : lib.repos) {
    const Rules* rules = rules_at(s->second.repos, repo.id);
    if (!rules) continue;
    // Compared with the policy alone, so the result shows what the session's rules ask for whether
    // or not they are confirmed.
    auto raised = extras(perms(lib, repo.id), *rules);
    if (!raised.empty()) out.push_back({place(lib, repo), std::move(raised)});
  }
  return out;
}

std::vector<AllowedRepo> allowed_repos(const AgentAccess& access, const library::Library& lib,
                                       const std::optional<std::string>& session, bool confirmed) {
  std::vector<AllowedRepo> out;
  for (const auto& repo : lib.repos) {
    Perms p = access.perms_for(lib, repo.id, session, confirmed);
    // The mode of list_refs decides whether a repository is open at all. It is read after the
    // session's rules, which can therefore hide a repository or, once confirmed, open one.
    if (!allowed(p, "list_refs")) continue;
    out.push_back({repo.id, repo.name, place(lib, repo), repo.path, std::move(p)});
  }
  return out;
}

std::vector<std::string> newly_unguarded(const library::Library& lib, const AgentAccess& before,
                                         const AgentAccess& after) {
  std::vector<std::string> risky;
  for (const auto& g : groups())
    if (g.risky)
      for (auto t : g.tools) risky.emplace_back(t);

  std::vector<std::string> out;
  for (const auto& repo : lib.repos) {
    const Perms was = before.perms(lib, repo.id);
    const Perms now = after.perms(lib, repo.id);
    // A repository closed after the change is not reported, whatever its risky tools are set to.
    if (!allowed(now, "list_refs")) continue;
    const bool was_open = allowed(was, "list_refs");
    for (const auto& tool : risky) {
      // A risky tool that was already allowed still counts when the repository was closed before,
      // since opening list_refs is what puts it within reach.
      if (allowed(now, tool) && (!was_open || !allowed(was, tool))) {
        out.push_back(place(lib, repo));
        break;
      }
    }
  }
  return out;
}

}  // namespace agent_access
