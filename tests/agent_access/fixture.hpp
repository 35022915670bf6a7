#pragma once
// A small library and a way to see what a loader logged.
#include <filesystem>
#include <string>

#include "diagnostics/diagnostics.hpp"
#include "library/library.hpp"
#include "support/support.hpp"

namespace fixture {

inline library::Profile profile(std::string id, std::string name) {
  library::Profile p;
  p.id = std::move(id);
  p.name = std::move(name);
  return p;
}

inline library::Project project(std::string id, std::string profile_id, std::string name) {
  library::Project p;
  p.id = std::move(id);
  p.profile_id = std::move(profile_id);
  p.name = std::move(name);
  return p;
}

inline library::RepoEntry repo(std::string id, std::string profile_id, std::optional<std::string> project_id) {
  library::RepoEntry r;
  r.id = id;
  r.profile_id = std::move(profile_id);
  r.project_id = std::move(project_id);
  r.name = "repo " + id;
  r.path = "/src/" + id;
  return r;
}

// Profiles P1, P2; project J1 in P1; repositories R1 (P1/J1), R2 (P1), R3 (P2).
inline library::Library library() {
  library::Library l;
  l.profiles = {profile("P1", "Work"), profile("P2", "Home")};
  l.projects = {project("J1", "P1", "Tools")};
  l.repos = {repo("R1", "P1", "J1"), repo("R2", "P1", std::nullopt), repo("R3", "P2", std::nullopt)};
  return l;
}

using support::LogCapture;

}  // namespace fixture
