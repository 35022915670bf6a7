// Changes and lookups on a library value. Every change checks everything
// before it changes anything, so a refusal leaves the library as it was.
#include <fmt/format.h>

#include <algorithm>

#include "fsutil/fsutil.hpp"
#include "library/library.hpp"
#include "util/json/text.hpp"

namespace library {

namespace {

// Scans in list order and returns a pointer into the vector itself. Any later push_back or erase
// on that vector may leave the pointer dangling, so callers use it before they resize the list.
// When nothing matches the result is null, which the callers turn into their "no such ..."
// refusal.
template <class T>
T* by_id(std::vector<T>& v, std::string_view id) {
  for (auto& x : v)
    if (x.id == id) return &x;
  return nullptr;
}
template <class T>
const T* by_id(const std::vector<T>& v, std::string_view id) {
  for (const auto& x : v)
    if (x.id == id) return &x;
  return nullptr;
}

// A key path is kept exactly as given when it holds anything but white space.
std::optional<std::string> key_path(const std::optional<std::string>& p) {
  if (!p || util::trim(*p).empty()) return std::nullopt;
  return p;
}

// An unset path passes. The setters run this on the text as given, before key_path turns blank
// text into unset, and before they write a field.
std::expected<void, std::string> key_path_absolute(const std::optional<std::string>& p) {
  return p ? fsutil::kept_path_absolute("the SSH key path", *p) : std::expected<void, std::string>();
}

// Unlike key_path, this stores the trimmed text: " Ann " becomes "Ann", and text of nothing but
// white space becomes unset.
std::optional<std::string> trimmed_or_unset(const std::optional<std::string>& s) {
  if (!s) return std::nullopt;
  auto t = util::trim(*s);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

}  // namespace

std::expected<std::string, std::string> clean_name(std::string_view name) {
  auto t = util::trim(name);
  if (t.empty()) return std::unexpected(std::string("name must not be empty"));
  return std::string(t);
}

Profile* Library::profile(std::string_view id) { return by_id(profiles, id); }
Project* Library::project(std::string_view id) { return by_id(projects, id); }
RepoEntry* Library::repo(std::string_view id) { return by_id(repos, id); }
const Profile* Library::profile(std::string_view id) const { return by_id(profiles, id); }
const Project* Library::project(std::string_view id) const { return by_id(projects, id); }
const RepoEntry* Library::repo(std::string_view id) const { return by_id(repos, id); }

// Walks from the repository to its project to its profile and stops at the first level that has
// made a choice. Empty means the repository is unknown; a known one with nothing set still gets an
// Auth.
std::optional<Auth> Library::auth_for(std::string_view repo_id) const {
  const RepoEntry* r = repo(repo_id);
  if (!r) return std::nullopt;
  // Key and agent count as one choice: a level that sets either one supplies both, and the other
  // is not filled in from a wider level. A repository with use_agent set to true and no key yields
  // no key plus the agent, even when its profile has a key. An explicit false counts as set too.
  if (r->ssh_key_path || r->use_agent) return Auth{r->ssh_key_path, r->use_agent.value_or(false)};
  if (r->project_id) {
    // A project that sets neither value, or an id that matches no project, falls through to the
    // profile.
    if (const Project* p = project(*r->project_id); p && (p->ssh_key_path || p->use_agent))
      return Auth{p->ssh_key_path, p->use_agent.value_or(false)};
  }
  if (const Profile* p = profile(r->profile_id)) return Auth{p->ssh_key_path, p->use_agent};
  return Auth{std::nullopt, false};
}

// The narrowest level that holds a value wins, so an explicit false on the repository beats true
// on its project or profile. The profile's plain bool ends the chain, and an unknown repository or
// profile gives false.
bool Library::always_merge_commit(std::string_view repo_id) const {
  const RepoEntry* r = repo(repo_id);
  if (!r) return false;
  std::optional<bool> choice = r->always_merge_commit;
  if (!choice && r->project_id)
    if (const Project* p = project(*r->project_id)) choice = p->always_merge_commit;
  if (choice) return *choice;
  const Profile* p = profile(r->profile_id);
  return p ? p->always_merge_commit : false;
}

std::vector<std::string> Library::key_paths() const {
  std::vector<std::string> out;
  for (const auto& p : profiles)
    if (p.ssh_key_path) out.push_back(*p.ssh_key_path);
  for (const auto& p : projects)
    if (p.ssh_key_path) out.push_back(*p.ssh_key_path);
  for (const auto& r : repos)
    if (r.ssh_key_path) out.push_back(*r.ssh_key_path);
  return out;
}

// The result runs from the widest level to the narrowest. Its pointers refer to base and to
// records in this library, so both must outlive the result, and the library's lists must not be
// changed while it is in use.
std::vector<const gitsettings::GitSettings*> Library::git_levels(std::string_view repo_id,
                                                                 const gitsettings::GitSettings& base) const {
  std::vector<const gitsettings::GitSettings*> out = {&base, &git};
  const RepoEntry* r = repo(repo_id);
  // An unknown repository still gets the two levels that depend on no record. For a known one, a
  // profile or project that cannot be found is skipped, so the list holds three to five entries.
  if (!r) return out;
  if (const Profile* p = profile(r->profile_id)) out.push_back(&p->git);
  if (r->project_id)
    if (const Project* p = project(*r->project_id)) out.push_back(&p->git);
  out.push_back(&r->git);
  return out;
}

// Two profiles may share a name, since the fresh id tells them apart. The fields not set here keep
// their defaults: no key, no agent, no identity.
std::expected<void, std::string> Library::create_profile(std::string_view name, std::string_view color) {
  auto n = clean_name(name);
  if (!n) return std::unexpected(n.error());
  Profile p;
  p.id = util::uuid_v4();
  p.name = *n;
  p.color = std::string(color);
  profiles.push_back(std::move(p));
  return {};
}

std::expected<void, std::string> Library::update_profile(std::string_view id, std::string_view name,
                                                         std::string_view color,
                                                         const std::optional<std::string>& ssh_key_path,
                                                         bool use_agent) {
  auto n = clean_name(name);
  if (!n) return std::unexpected(n.error());
  Profile* p = profile(id);
  if (!p) return std::unexpected(std::string("no such profile"));
  // The last check before the first assignment. A new check belongs above the assignments too, or
  // a refusal would leave the profile half updated.
  if (auto absolute = key_path_absolute(ssh_key_path); !absolute) return absolute;
  p->name = *n;
  p->color = std::string(color);
  p->ssh_key_path = key_path(ssh_key_path);
  p->use_agent = use_agent;
  return {};
}

std::expected<void, std::string> Library::set_profile_identity(std::string_view id,
                                                               const std::optional<std::string>& author_name,
                                                               const std::optional<std::string>& author_email) {
  Profile* p = profile(id);
  if (!p) return std::unexpected(std::string("no such profile"));
  p->author_name = trimmed_or_unset(author_name);
  p->author_email = trimmed_or_unset(author_email);
  return {};
}

std::expected<void, std::string> Library::delete_profile(std::string_view id) {
  if (!profile(id)) return std::unexpected(std::string("no such profile"));
  // The caller's view may point at the id inside the very record being erased, so the comparison
  // uses a copy that outlives it.
  std::string key(id);
  std::erase_if(profiles, [&](const Profile& p) { return p.id == key; });
  // Projects and repositories each carry the profile's id, so both lists are filtered directly,
  // with no walk through the projects. This works for repositories inside projects because moves
  // keep their profile_id equal to their project's.
  std::erase_if(projects, [&](const Project& p) { return p.profile_id == key; });
  std::erase_if(repos, [&](const RepoEntry& r) { return r.profile_id == key; });
  return {};
}

std::expected<void, std::string> Library::create_project(std::string_view profile_id, std::string_view name) {
  auto n = clean_name(name);
  if (!n) return std::unexpected(n.error());
  if (!profile(profile_id)) return std::unexpected(std::string("no such profile"));
  Project p;
  p.id = util::uuid_v4();
  p.profile_id = std::string(profile_id);
  p.name = *n;
  projects.push_back(std::move(p));
  return {};
}

std::expected<void, std::string> Library::rename_project(std::string_view id, std::string_view name) {
  auto n = clean_name(name);
  if (!n) return std::unexpected(n.error());
  Project* p = project(id);
  if (!p) return std::unexpected(std::string("no such project"));
  p->name = *n;
  return {};
}

std::expected<void, std::string> Library::delete_project(std::string_view id) {
  if (!project(id)) return std::unexpected(std::string("no such project"));
  std::string key(id);
  std::erase_if(projects, [&](const Project& p) { return p.id == key; });
  // The repositories stay in their profile and lose just the grouping. From then on they inherit
  // from the profile where the project's settings used to apply.
  for (auto& r : repos)
    if (r.project_id && *r.project_id == key) r.project_id.reset();
  return {};
}

// Moves the project together with its repositories. A path may occur once per profile, so the move
// is refused if it would bring a second copy into the target.
std::expected<void, std::string> Library::move_project(std::string_view id, std::string_view target_profile) {
  Project* p = project(id);
  if (!p) return std::unexpected(std::string("no such project"));
  if (!profile(target_profile)) return std::unexpected(std::string("no such profile"));
  for (const auto& r : repos) {
    if (!r.project_id || *r.project_id != p->id) continue;
    for (const auto& other : repos) {
      // Repositories of the same project travel together and cannot collide with each other, so
      // just those outside it count. If the project holds /src/app and the target profile lists
      // /src/app on its own, the move is refused.
      bool outside = !other.project_id || *other.project_id != p->id;
      if (outside && other.profile_id == target_profile && other.path == r.path)
        return std::unexpected(std::string("this repository is already in this profile"));
    }
  }
  // Each repository stores its own profile_id, which has to follow the project's. Otherwise
  // lookups would still inherit from the old profile, and deleting that profile would erase the
  // repositories. No list is resized here, so p stays valid.
  for (auto& r : repos)
    if (r.project_id && *r.project_id == p->id) r.profile_id = std::string(target_profile);
  p->profile_id = std::string(target_profile);
  return {};
}

// An unset use_agent is stored as unset, not as false. Together with a blank key path it clears
// the project's choice, and auth_for goes on to the profile.
std::expected<void, std::string> Library::set_project_auth(std::string_view id,
                                                           const std::optional<std::string>& ssh_key_path,
                                                           std::optional<bool> use_agent) {
  Project* p = project(id);
  if (!p) return std::unexpected(std::string("no such project"));
  if (auto absolute = key_path_absolute(ssh_key_path); !absolute) return absolute;
  p->ssh_key_path = key_path(ssh_key_path);
  p->use_agent = use_agent;
  return {};
}

std::expected<void, std::string> Library::move_repository(std::string_view id, std::string_view target_profile,
                                                          const std::optional<std::string>& target_project) {
  RepoEntry* r = repo(id);
  if (!r) return std::unexpected(std::string("no such repository"));
  if (!profile(target_profile)) return std::unexpected(std::string("no such profile"));
  if (target_project) {
    const Project* p = project(*target_project);
    // The project has to belong to the target profile, which keeps a repository's profile_id and
    // its project's in step. An existing project of another profile is refused with the same text
    // as an unknown one.
    if (!p || p->profile_id != target_profile) return std::unexpected(std::string("no such project"));
  }
  // The repository itself is left out of the comparison, so it can move between projects of the
  // profile it is already in. Paths are compared as exact text.
  for (const auto& other : repos)
    if (other.id != r->id && other.profile_id == target_profile && other.path == r->path)
      return std::unexpected(std::string("this repository is already in this profile"));
  r->profile_id = std::string(target_profile);
  // Without a target project the repository leaves its current one and sits directly in the
  // profile.
  r->project_id = target_project;
  return {};
}

std::expected<void, std::string> Library::set_repository_auth(std::string_view id,
                                                              const std::optional<std::string>& ssh_key_path,
                                                              std::optional<bool> use_agent) {
  RepoEntry* r = repo(id);
  if (!r) return std::unexpected(std::string("no such repository"));
  if (auto absolute = key_path_absolute(ssh_key_path); !absolute) return absolute;
  r->ssh_key_path = key_path(ssh_key_path);
  r->use_agent = use_agent;
  return {};
}

std::expected<void, std::string> Library::remove_repository(std::string_view id) {
  std::string key(id);
  // The size before and after erasing shows whether anything matched, which saves a separate
  // lookup.
  auto before = repos.size();
  std::erase_if(repos, [&](const RepoEntry& r) { return r.id == key; });
  if (repos.size() == before) return std::unexpected(std::string("no such repository"));
  return {};
}

// An unset value removes the override, so the wider level decides again. The levels accepted here
// are "repo" and "project"; the profile's own flag is not an optional, and "profile" is refused as
// an unknown level.
std::expected<void, std::string> Library::set_merge_commit(std::string_view level, std::string_view id,
                                                           std::optional<bool> value) {
  if (level == "repo") {
    RepoEntry* r = repo(id);
    if (!r) return std::unexpected(std::string("no such repository"));
    r->always_merge_commit = value;
    return {};
  }
  if (level == "project") {
    Project* p = project(id);
    if (!p) return std::unexpected(std::string("no such project"));
    p->always_merge_commit = value;
    return {};
  }
  return std::unexpected(fmt::format("unknown level: {}", level));
}

}  // namespace library
