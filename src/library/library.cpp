/*
 * Converts the library of profiles, projects and repositories between its structs and JSON, and
 * loads and saves it as one record file. Reading goes from text to a node tree, then through one
 * field table per struct, and the first failure is passed up as an error in place of a partly
 * filled value. Writing mirrors those tables, so a key added or renamed on one side has to change
 * on the other as well.
 */
#include "library/library.hpp"

#include <fmt/format.h>

#include <cerrno>

#include "fsutil/fsutil.hpp"
#include "util/json/text.hpp"

namespace library {

namespace {

void put_git(json::Json& j, const gitsettings::GitSettings& g) {
  // Empty settings leave the key out altogether, which git_field accepts because it marks "git" as
  // not required.
  if (!g.empty()) j["git"] = gitsettings::to_json(g);
}

json::Field git_field(gitsettings::GitSettings& out) {
  // The lambda keeps a reference to the target, so the record being filled must outlive the read.
  // The callers meet this by running read_record on a local before returning it.
  return {"git", false, [&out](const json::Node& n) -> json::Result<void> {
            auto g = gitsettings::git_settings_from(n);
            if (!g) return std::unexpected(g.error());
            // Assigned only after a successful read, so a bad "git" value leaves the target as it
            // was.
            out = std::move(*g);
            return {};
          }};
}

json::Result<Profile> profile_from(const json::Node& n) {
  Profile p;
  // The flag after each key says whether it must be present. A profile has to state use_agent, but
  // always_merge_commit may be missing and then keeps the default of the fresh Profile.
  auto r = json::read_record(n, "struct Profile",
                             {{"id", true, json::into(p.id)},
                              {"name", true, json::into(p.name)},
                              {"color", true, json::into(p.color)},
                              {"ssh_key_path", false, json::into(p.ssh_key_path)},
                              {"use_agent", true, json::into(p.use_agent)},
                              {"author_name", false, json::into(p.author_name)},
                              {"author_email", false, json::into(p.author_email)},
                              {"always_merge_commit", false, json::into(p.always_merge_commit)},
                              git_field(p.git)});
  if (!r) return std::unexpected(r.error());
  return p;
}

json::Result<Project> project_from(const json::Node& n) {
  Project p;
  // Unlike in a profile, use_agent may be missing here: a project can leave the choice unset,
  // which is different from false.
  auto r = json::read_record(n, "struct Project",
                             {{"id", true, json::into(p.id)},
                              {"profile_id", true, json::into(p.profile_id)},
                              {"name", true, json::into(p.name)},
                              {"ssh_key_path", false, json::into(p.ssh_key_path)},
                              {"use_agent", false, json::into(p.use_agent)},
                              {"always_merge_commit", false, json::into(p.always_merge_commit)},
                              git_field(p.git)});
  if (!r) return std::unexpected(r.error());
  return p;
}

json::Result<RepoEntry> repo_from(const json::Node& n) {
  RepoEntry e;
  // profile_id is required and project_id is not, so a repository can belong to a profile without
  // being in a project.
  auto r = json::read_record(n, "struct RepoEntry",
                             {{"id", true, json::into(e.id)},
                              {"profile_id", true, json::into(e.profile_id)},
                              {"project_id", false, json::into(e.project_id)},
                              {"name", true, json::into(e.name)},
                              {"path", true, json::into(e.path)},
                              {"ssh_key_path", false, json::into(e.ssh_key_path)},
                              {"use_agent", false, json::into(e.use_agent)},
                              {"always_merge_commit", false, json::into(e.always_merge_commit)},
                              git_field(e.git)});
  if (!r) return std::unexpected(r.error());
  return e;
}

template <class T, class F>
json::Field list_field(std::string_view name, std::vector<T>& out, F read) {
  // The lambda outlives this call, so it holds its own copy of read, while out stays a reference
  // to the caller's vector. The list is built apart and moved in whole, so one bad element leaves
  // the target untouched.
  return {name, true, [&out, read](const json::Node& n) -> json::Result<void> {
            auto v = json::as_array<T>(n, read);
            if (!v) return std::unexpected(v.error());
            out = std::move(*v);
            return {};
          }};
}

}  // namespace

json::Json to_json(const Profile& p) {
  json::Json j = json::Json::object();
  j["id"] = p.id;
  j["name"] = p.name;
  j["color"] = p.color;
  // json::opt carries the unset state of an optional into the file; plain members such as
  // use_agent below are written directly.
  j["ssh_key_path"] = json::opt(p.ssh_key_path);
  j["use_agent"] = p.use_agent;
  j["author_name"] = json::opt(p.author_name);
  j["author_email"] = json::opt(p.author_email);
  j["always_merge_commit"] = p.always_merge_commit;
  put_git(j, p.git);
  return j;
}

json::Json to_json(const Project& p) {
  json::Json j = json::Json::object();
  j["id"] = p.id;
  j["profile_id"] = p.profile_id;
  j["name"] = p.name;
  j["ssh_key_path"] = json::opt(p.ssh_key_path);
  // Optional here although plain in Profile, so it goes through json::opt to keep unset apart from
  // false.
  j["use_agent"] = json::opt(p.use_agent);
  j["always_merge_commit"] = json::opt(p.always_merge_commit);
  put_git(j, p.git);
  return j;
}

json::Json to_json(const RepoEntry& r) {
  json::Json j = json::Json::object();
  j["id"] = r.id;
  j["profile_id"] = r.profile_id;
  // Unset for a repository that sits directly under its profile.
  j["project_id"] = json::opt(r.project_id);
  j["name"] = r.name;
  j["path"] = r.path;
  j["ssh_key_path"] = json::opt(r.ssh_key_path);
  j["use_agent"] = json::opt(r.use_agent);
  j["always_merge_commit"] = json::opt(r.always_merge_commit);
  put_git(j, r.git);
  return j;
}

json::Json to_json(const Library& l) {
  json::Json j = json::Json::object();
  // Made as arrays from the start, so a library with no entries still writes all three lists,
  // which library_from requires.
  json::Json profiles = json::Json::array(), projects = json::Json::array(), repos = json::Json::array();
  for (const auto& p : l.profiles) profiles.push_back(to_json(p));
  for (const auto& p : l.projects) projects.push_back(to_json(p));
  for (const auto& r : l.repos) repos.push_back(to_json(r));
  j["profiles"] = std::move(profiles);
  j["projects"] = std::move(projects);
  j["repos"] = std::move(repos);
  put_git(j, l.git);
  return j;
}

json::Result<Library> library_from(const json::Node& n) {
  Library l;
  // The three lists must be present, even if empty, while "git" may be missing.
  auto r = json::read_record(
      n, "struct Library",
      {list_field("profiles", l.profiles, profile_from), list_field("projects", l.projects, project_from),
       list_field("repos", l.repos, repo_from), git_field(l.git)});
  if (!r) return std::unexpected(r.error());
  return l;
}

std::expected<Library, std::string> parse(std::string_view text) {
  auto node = json::parse(text);
  // Malformed JSON stops here; well-formed JSON of the wrong shape fails in library_from below.
  // Both reach the caller as plain text.
  if (!node) return std::unexpected(node.error().text());
  auto l = library_from(*node);
  if (!l) return std::unexpected(l.error().text());
  // The return type differs from l's, so without the move the lists would be copied.
  return std::move(*l);
}

std::expected<Library, std::string> Library::load(const std::filesystem::path& path) {
  // parse is handed over as the decoder, so its error text is what a file with bad content yields.
  return fsutil::load_record<Library>(path, parse);
}

std::expected<void, std::string> Library::save(const std::filesystem::path& path) const {
  // The whole library is serialised from the live object, so a caller sharing it between threads
  // must keep it locked during the call.
  return fsutil::save_record(path, to_json(*this));
}

}  // namespace library
