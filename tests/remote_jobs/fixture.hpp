#pragma once
// A page that records job events, can hold a job at its first progress event,
// answers questions from a script, and looks at the job manager the moment a
// job's final event arrives.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "commands/table/table.hpp"
#include "lib/shell/dispatcher.hpp"
#include "commands/remote_jobs.hpp"
#include "jobs/runners/runners.hpp"
#include "lib/state/app_state.hpp"
#include "lib/shell/shell.hpp"
#include "support/sshd.hpp"
#include "support/support.hpp"

namespace remote_jobs_test {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

class Page : public lib::RecordingShell {
 public:
  explicit Page(jobs::JobManager& m) : jobs_(m) {}

  void emit(const std::string& event, const json::Json& payload) override {
    if (on_event) on_event(event, payload);
    if (event == "job-event") {
      const std::string id = payload["job_id"];
      const std::string kind = payload["event"]["kind"];
      if (kind == "progress") {
        std::unique_lock l(m_);
        cv_.wait(l, [&] { return !hold_all_; });
      }
      if (kind == "question" && on_question) on_question(id, payload["event"]["question"]);
      if (kind != "progress" && kind != "question") {
        std::lock_guard l(m_);
        auto answered = jobs_.answer(id, jobs::AnswerDto{jobs::AnswerDto::Cancel{}});
        channel_gone_at_final[id] = !answered && answered.error() == "no job waiting for an answer with id " + id;
      }
    }
    lib::RecordingShell::emit(event, payload);
    {
      std::lock_guard l(m_);
      if (event == "job-event") {
        const std::string kind = payload["event"]["kind"];
        if (kind != "progress" && kind != "question") ended_.insert(payload["job_id"].get<std::string>());
      }
      // Under the lock: a waiter that sees the end may destroy the page at once.
      cv_.notify_all();
    }
  }

  // Progress events block until released (the job holds its mark meanwhile).
  void hold_progress() {
    std::lock_guard l(m_);
    hold_all_ = true;
  }
  void release_progress() {
    {
      std::lock_guard l(m_);
      hold_all_ = false;
    }
    cv_.notify_all();
  }

  bool wait_end(const std::string& id) {
    std::unique_lock l(m_);
    return cv_.wait_for(l, 60s, [&] { return ended_.contains(id); });
  }

  // The job events of one job, in order.
  std::vector<json::Json> of(const std::string& id) const {
    std::vector<json::Json> out;
    for (const auto& e : events())
      if (e.name == "job-event" && e.payload["job_id"] == id) out.push_back(e.payload["event"]);
    return out;
  }
  std::vector<std::string> kinds(const std::string& id) const {
    std::vector<std::string> out;
    for (const auto& e : of(id)) out.push_back(e["kind"]);
    return out;
  }

  std::function<void(const std::string& id, const json::Json& question)> on_question;
  std::function<void(const std::string& event, const json::Json& payload)> on_event;
  std::map<std::string, bool> channel_gone_at_final;

 private:
  jobs::JobManager& jobs_;
  std::mutex m_;
  std::condition_variable cv_;
  bool hold_all_ = false;
  std::set<std::string> ended_;
};

struct Env {
  support::TempDir data;
  lib::AppState state;
  Page page{state.jobs};
  commands::Context ctx{&state, &page, nullptr};

  Env() {
    state.data_dir = data.path();
    state.known_hosts_path = data / "known_hosts.json";
    state.remote_checks_path = data / "remote-checks.json";
  }
  jobs::App app() { return commands::job_app(state, page); }
  commands::Answer call(const std::string& name, const json::Json& args) {
    return commands::call(ctx, name, json::compact(args));
  }
  // Trusts the host and gives the test key's passphrase through the page, noting
  // each question's kind in `asked`.
  void trust_and_unlock(std::vector<std::string>& asked) {
    page.on_question = [this, &asked](const std::string& id, const json::Json& question) {
      asked.push_back(question["kind"]);
      json::Json answer = question["kind"] == "trust_host"
                              ? json::Json{{"kind", "trust_host"}, {"trust", true}}
                              : json::Json{{"kind", "passphrase"}, {"passphrase", support::UserKeys::passphrase()}};
      auto sent = call("answer_job_question", json::Json{{"jobId", id}, {"answer", answer}});
      EXPECT_TRUE(sent) << sent.error();
    };
  }
};

// What the headless driver printed: the job events and the command's answer.
struct Lines {
  std::vector<json::Json> events;  // payloads of "job-event"
  std::optional<json::Json> answer;
};

inline Lines read_lines(const std::string& out) {
  Lines l;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    auto j = json::Json::parse(line);
    if (j.is_object() && j.contains("event")) {
      if (j["event"] == "job-event") l.events.push_back(j["payload"]);
    } else {
      l.answer = j;
    }
  }
  return l;
}

inline bool is_v4_uuid(const std::string& s) {
  static const std::regex re("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  return std::regex_match(s, re);
}

inline void commit(const fs::path& repo, const std::string& file, const std::string& message) {
  support::commit_file(repo, file, message + "\n", message, support::Stage::all);
}

// `upstream` (a working repository with main and topic) and `local`, its clone over file://.
struct Pair {
  support::TempDir dir;
  fs::path upstream = dir / "upstream";
  fs::path local = dir / "local";
  explicit Pair(const std::string& name = "local") : local(dir / name) {
    support::init_repo(upstream);
    support::git_ok(upstream, {"branch", "topic"});
    support::git_ok(dir.path(), {"clone", "-q", "file://" + upstream.string(), local.string()});
  }
};

}  // namespace remote_jobs_test
