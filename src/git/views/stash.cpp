/*
 * Lists a repository's stashes and turns them into JSON. list_stashes first gathers the raw
 * entries through the collect callback, then looks up each stash commit for its time and parents
 * and splits the message into branch and text. A failed lookup ends the whole listing with an
 * error instead of giving a shorter list.
 */
#include "git/views/stash.hpp"

#include "git/core/repo.hpp"
#include "git/core/git_error.hpp"
#include "util/json/text.hpp"

namespace git {

json::Json to_json(const StashInfo& s) {
  json::Json j = json::Json::object();
  j["index"] = s.index;
  j["id"] = s.id;
  j["message"] = s.message;
  j["branch"] = json::opt(s.branch);
  j["time"] = s.time;
  j["untracked"] = s.untracked;
  j["untracked_commit"] = json::opt(s.untracked_commit);
  return j;
}

json::Json to_json(const std::vector<StashInfo>& list) {
  json::Json j = json::Json::array();
  for (const auto& s : list) j.push_back(to_json(s));
  return j;
}

StashMessage parse_stash_message(std::string_view text) {
  // Only the first ": " splits. "WIP on main: 1a2b3c4 Fix" gives branch "main" and message "WIP:
  // 1a2b3c4 Fix"; "On main: try: again" gives "main" and "try: again".
  const size_t sep = text.find(": ");
  if (sep == std::string_view::npos) return {std::nullopt, std::string(text)};
  const std::string_view prefix = text.substr(0, sep);
  const std::string_view rest = text.substr(sep + 2);
  if (prefix.starts_with("WIP on ")) return {std::string(prefix.substr(7)), "WIP: " + std::string(rest)};
  if (prefix.starts_with("On ")) return {std::string(prefix.substr(3)), std::string(rest)};
  return {std::nullopt, std::string(rest)};
}

namespace {

struct Entry {
  size_t index;
  std::string message;
  git_oid id;
};

// Copies the text and the id, since the pointers are only good during the callback. A null message
// becomes an empty one, and returning 0 keeps the iteration going.
int collect(size_t index, const char* message, const git_oid* id, void* payload) {
  static_cast<std::vector<Entry>*>(payload)->push_back({index, message ? message : "", *id});
  return 0;
}

}  // namespace

std::expected<std::vector<StashInfo>, std::string> list_stashes(std::string_view path) {
  auto repo = open_repo(path);
  if (!repo) return std::unexpected(repo.error());
  return list_stashes(repo->get());
}

std::expected<std::vector<StashInfo>, std::string> list_stashes(git_repository* repo) {
  std::vector<Entry> entries;
  if (int rc = git_stash_foreach(repo, collect, &entries); rc != 0) return std::unexpected(git::git_error(rc));
  std::vector<StashInfo> out;
  out.reserve(entries.size());
  for (const auto& e : entries) {
    git_commit* raw = nullptr;
    if (int rc = git_commit_lookup(&raw, repo, &e.id); rc != 0) return std::unexpected(git::git_error(rc));
    Commit commit(raw);
    // The rules split on the raw bytes; a message another tool wrote in
    // another encoding is still listed, with replacement characters.
    auto parts = parse_stash_message(e.message);
    StashInfo s;
    s.index = e.index;
    s.id = oid_hex(e.id);
    s.message = util::lossy_utf8(parts.message);
    if (parts.branch) s.branch = util::lossy_utf8(*parts.branch);
    s.time = git_commit_time(commit.get());
    // Git gives a stash commit two parents, the base commit and the saved index, and adds a third
    // only when untracked files were stashed too.
    if (git_commit_parentcount(commit.get()) > 2) {
      if (const git_oid* third = git_commit_parent_id(commit.get(), 2)) {
        s.untracked = true;
        s.untracked_commit = oid_hex(*third);
      }
    }
    out.push_back(std::move(s));
  }
  return out;
}

}  // namespace git
