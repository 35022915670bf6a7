#pragma once
// A member machine in process: its application state and library, and
// repositories made with the git CLI whose origins name where they come from.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fleet/client.hpp"
#include "fleet/remote/origin.hpp"
#include "fleet/remote/runner.hpp"
#include "lib/shell/shell.hpp"
#include "lib/state/app_state.hpp"
#include "support/support.hpp"
#include "support/waiting_shell.hpp"
#include "util/json/json.hpp"

namespace remote_test {

using json::Json;
namespace fs = std::filesystem;

struct Member {
  support::TempDir data;
  lib::AppState state;
  support::WaitingShell shell;
  fleet::client::Fleet fleet;
  commands::Context ctx{&state, &shell, &fleet};

  Member() {
    state.data_dir = data.path();
    state.known_hosts_path = data / "known_hosts.json";
    state.remote_checks_path = data / "remote-checks.json";
    state.library_path = data / "library.json";
  }

  // A repository with one commit and `origin` (none when empty), listed in
  // the library under profile "Work" (and project "Billing" when asked).
  fs::path add_repo(const std::string& name, const std::string& origin, bool in_project = false, bool unborn = false) {
    fs::path dir = data / ("repos/" + name);
    fs::create_directories(dir);
    if (unborn)
      support::git_ok(dir, {"init", "-q", "-b", "main"});
    else
      support::init_repo(dir, {{"a.txt", "one\n"}, {"b.txt", "two\n"}, {"c.txt", "three\n"}});
    if (!origin.empty()) support::git_ok(dir, {"remote", "add", "origin", origin});
    auto lib = state.library.lock();
    library::Library& l = **lib;
    if (l.profiles.empty()) {
      library::Profile p;
      p.id = "p1";
      p.name = "Work";
      p.author_name = "Ann";
      p.author_email = "ann@example.org";
      l.profiles.push_back(p);
      library::Project pr;
      pr.id = "j1";
      pr.profile_id = "p1";
      pr.name = "Billing";
      l.projects.push_back(pr);
    }
    library::RepoEntry r;
    r.id = "r" + std::to_string(l.repos.size() + 1);
    r.profile_id = "p1";
    if (in_project) r.project_id = "j1";
    r.name = name;
    r.path = dir.string();
    l.repos.push_back(r);
    return dir;
  }

  void set_author(std::optional<std::string> name, std::optional<std::string> email) {
    auto lib = state.library.lock();
    (**lib).profiles.at(0).author_name = std::move(name);
    (**lib).profiles.at(0).author_email = std::move(email);
  }

  fleet::remote::CallResult run(const std::string& command, const Json& args, const std::string& caller = "Boss") {
    return fleet::remote::run(ctx, caller, command, args);
  }
};

inline std::string error_of(const fleet::remote::CallResult& r) {
  return r ? std::string("ok: ") + r->dump() : r.error();
}

// The last event of job `id` as the page here would get it; null after 30 s.
inline Json final_event(Member& m, const Json& id) {
  Json found = nullptr;
  m.shell.wait_until(
      [&](const std::vector<lib::RecordingShell::Event>& events) {
        for (const auto& e : events) {
          if (e.name != "job-event" || e.payload["job_id"] != id) continue;
          std::string kind = e.payload["event"]["kind"];
          if (kind == "done" || kind == "failed" || kind == "synced" || kind == "checked") {
            found = e.payload["event"];
            return true;
          }
        }
        return false;
      },
      std::chrono::seconds(30));
  return found;
}

}  // namespace remote_test
