#pragma once
// The fleet client: one per process, held by the shell beside the application
// state. Everything it knows lives in one shared record behind a single lock.
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "fleet/identity.hpp"

namespace commands {
struct Context;
}
namespace jobs {
struct JobEventPayload;
}
namespace git {
struct RepoStatus;
}

namespace fleet::client {

struct Shared {
  // Absent: the machine is in no fleet.
  std::optional<identity::Identity> identity;
};

class Fleet {
 public:
  // The record held, for as long as this value lives.
  class Held {
   public:
    Shared& operator*() { return *shared_; }
    Shared* operator->() { return shared_; }

   private:
    friend class Fleet;
    Held(std::mutex& m, Shared& s) : lock_(m), shared_(&s) {}
    std::unique_lock<std::mutex> lock_;
    Shared* shared_;
  };

  // A machine in no fleet, with no identity file.
  Fleet();

  // Loads the identity from fleet.json; never fails. An identity whose secret
  // is no key counts as no identity, so every holder of one can seal with it.
  static Fleet create(const std::filesystem::path& path);

  const std::filesystem::path& path() const { return path_; }
  Held lock() const;

  // Starts the relay connection when the machine has joined a fleet. This build
  // has no relay connection, so there is nothing to start.
  void start(const commands::Context& app);
  // Relays a job's event to the machine that commanded the job. No job here was
  // started from another machine while no connection runs, so nothing goes out.
  void forward_job(std::string_view job_id, const jobs::JobEventPayload& payload);
  // The machine that runs a job started from here; none without a connection.
  std::optional<std::string> remote_job_machine(std::string_view job_id) const;
  // Shares a library repository's status with the other machines; nothing to
  // share it with while no connection runs. Reports no failure to its caller.
  void report(const commands::Context& app, std::string_view repo_path, const git::RepoStatus& status);

 private:
  struct State {
    std::mutex m;
    Shared shared;
  };
  std::filesystem::path path_;
  std::shared_ptr<State> state_;
};

}  // namespace fleet::client
