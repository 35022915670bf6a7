#pragma once
// Fetching one remote and saying exactly what it brought, and listing what a
// server advertises without fetching. Every fetch also hands the server's
// listing to a listener installed on the calling thread.
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "git/remote/auth.hpp"
#include "git/core/fetch_summary.hpp"
#include "git/core/handle.hpp"
#include "git/views/snapshot.hpp"

namespace git {

// What a server advertises: branch names in byte order; tag name → commit id,
// the peeled commit for annotated tags.
struct ServerRefs {
  std::vector<std::string> branches;
  std::map<std::string, std::string> tags;
  bool operator==(const ServerRefs&) const = default;
};

// Hears the listing on the handle that fetched, which already holds the fetched references.
using Listener = std::function<void(git_repository* repo, const std::string& remote, const ServerRefs& refs)>;

// Puts back the listener the thread had before when it ends.
class Listening {
 public:
  explicit Listening(std::optional<Listener> previous) : previous_(std::move(previous)) {}
  Listening(Listening&& o) noexcept : previous_(std::move(o.previous_)), active_(std::exchange(o.active_, false)) {}
  Listening& operator=(Listening&&) = delete;
  Listening(const Listening&) = delete;
  ~Listening();

 private:
  std::optional<Listener> previous_;
  bool active_ = true;
};

// Installs `listener` for this thread; installs nest.
[[nodiscard]] Listening listening(Listener listener);
// Calls this thread's listener, if any.
void report_listing(git_repository* repo, const std::string& remote, const ServerRefs& refs);

// Remote-tracking short name ("origin/main") → commit id, direct references only.
using Tips = std::map<std::string, std::string>;

[[nodiscard]] std::expected<Tips, std::string> remote_tips(git_repository* repo, const std::string& remote);
ServerRefs server_refs(const git_remote_head* const* heads, size_t count);
[[nodiscard]] std::expected<FetchSummary, std::string> summarize_fetch(git_repository* repo, const Tips& before,
                                                                       const Tips& after);

// Fetches `remote` with its configured refspecs; the access's known hosts (the
// caller's working copy) receive the host-key decisions also when the fetch fails.
[[nodiscard]] std::expected<std::pair<RepoSnapshot, FetchSummary>, std::string> fetch_remote(const std::string& repo_path,
                                                                               const std::string& remote,
                                                                               const RemoteAccess& access);
// The fetch alone, on a handle open at the repository.
[[nodiscard]] std::expected<FetchSummary, std::string> fetch_remote(git_repository* repo, const std::string& remote,
                                                                    const RemoteAccess& access);

// Connects, reads the advertisement and disconnects; nothing is fetched and no
// listener hears of it.
[[nodiscard]] std::expected<ServerRefs, std::string> list_remote_refs(const std::string& repo_path, const std::string& remote,
                                                        const RemoteAccess& access);
[[nodiscard]] std::expected<ServerRefs, std::string> list_remote_refs(git_repository* repo, const std::string& remote,
                                                                       const RemoteAccess& access);

}  // namespace git
