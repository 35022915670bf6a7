#include "git/remote/clone.hpp"

#include <fmt/format.h>
#include <locale.h>
#include <wctype.h>

#include <algorithm>
#include <system_error>

#include "git/core/attach.hpp"
#include "git/core/repo.hpp"
#include "git/views/submodules.hpp"
#include "git/remote/submodule_update.hpp"
#include "lfs/actions/lock_action.hpp"
#include "lfs/actions/work_tree.hpp"
#include "git/core/git_error.hpp"
#include "util/json/text.hpp"

namespace git {

namespace fs = std::filesystem;

namespace {

std::string path_text(const fs::path& p) {
  std::string s = util::lossy_utf8(p);
  std::replace(s.begin(), s.end(), '\\', '/');
  return s;
}

struct Transfer {
  const Progress* progress = nullptr;
  std::optional<unsigned> last;
};

int on_transfer(const git_indexer_progress* stats, void* payload) {
  auto* t = static_cast<Transfer*>(RemoteCallbacks::extra(payload));
  if (!t || !stats) return 0;
  const uint64_t total = stats->total_objects == 0 ? 1 : stats->total_objects;
  const auto percent = static_cast<unsigned>(uint64_t{stats->received_objects} * 100 / total);
  if (t->last && *t->last == percent) return 0;
  t->last = percent;
  if (t->progress && *t->progress)
    (*t->progress)(
        fmt::format("Receiving objects: {}% ({}/{})", percent, stats->received_objects, stats->total_objects));
  return 0;
}

// A failed clone gives the folder back as it was: gone when the clone made it,
// empty when it was there before. Errors are ignored.
void clean_up(const fs::path& dest, bool existed) {
  std::error_code ec;
  if (!existed) {
    fs::remove_all(dest, ec);
    return;
  }
  fs::directory_iterator it(dest, ec);
  if (ec) return;
  for (const auto& entry : it) {
    std::error_code e;
    if (entry.is_directory(e) && !entry.is_symlink(e))
      fs::remove_all(entry.path(), e);
    else
      fs::remove(entry.path(), e);
  }
}

bool name_char(char32_t cp) {
  if (cp < 0x80) return std::isalnum(static_cast<unsigned char>(cp)) != 0;
  static locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  if (!utf8) return true;
  return iswalnum_l(static_cast<wint_t>(cp), utf8) != 0;
}

// The profile's name as one folder level: what is neither a letter nor a digit
// nor one of "-_ ." becomes "-".
std::string folder_level(std::string_view name) {
  std::string out;
  const std::string text = util::lossy_utf8(name);
  for (size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    size_t len = byte < 0x80 ? 1 : byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : 2;
    len = std::min(len, text.size() - i);
    char32_t cp = byte < 0x80 ? byte : len == 2 ? (byte & 0x1Fu) : len == 3 ? (byte & 0x0Fu) : (byte & 0x07u);
    for (size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3Fu);
    const bool keep = name_char(cp) || cp == '-' || cp == '_' || cp == ' ' || cp == '.';
    if (keep)
      out.append(text, i, len);
    else
      out += '-';
    i += len;
  }
  return std::string(util::trim(out));
}

std::string url_folder_name(std::string_view url) {
  std::string_view s = util::trim(url);
  while (s.ends_with('/')) s.remove_suffix(1);
  const size_t cut = s.find_last_of("/:\\");
  std::string_view last = cut == std::string_view::npos ? s : s.substr(cut + 1);
  if (last.size() >= 4 && last.ends_with(".git")) last.remove_suffix(4);
  // "." and ".." would put the clone beside or above the base.
  if (last.empty() || last == "." || last == "..") return "repository";
  return std::string(last);
}

}  // namespace

std::string clone_destination(std::string_view url, const std::vector<std::string>& repo_paths,
                              const std::optional<fs::path>& home, std::string_view profile_name) {
  std::optional<std::vector<std::string>> shared;
  for (const auto& p : repo_paths) {
    const fs::path parent = fs::path(p).parent_path();
    if (parent.empty()) continue;
    std::vector<std::string> parts;
    for (const auto& c : parent) parts.push_back(util::lossy_utf8(c));
    if (!shared) {
      shared = std::move(parts);
      continue;
    }
    size_t n = 0;
    while (n < shared->size() && n < parts.size() && (*shared)[n] == parts[n]) ++n;
    shared->resize(n);
  }
  fs::path base;
  if (shared && shared->size() >= 2) {
    for (const auto& c : *shared) base /= c;
  } else {
    base = home ? *home : fs::path(".");
    base /= "Repos";
    if (std::string level = folder_level(profile_name); !level.empty()) base /= level;
  }
  return util::lossy_utf8(base / url_folder_name(url));
}

void clone_submodules(git_repository* repo, const std::string& prefix, const RemoteAccess& access,
                      const Progress& progress, uint64_t& count, std::vector<std::string>& notes) {
  for (const auto& sm : submodules_of(repo)) {
    const char* sub_path = git_submodule_path(sm.get());
    const char* name = git_submodule_name(sm.get());
    std::string display = prefix + path_text(fs::path(sub_path ? sub_path : name ? name : ""));
    if (progress) progress(fmt::format("Cloning submodule {}…", display));

    auto [callbacks, cell] = auth_callbacks(access);
    git_fetch_options fetch = GIT_FETCH_OPTIONS_INIT;
    fetch.callbacks = callbacks.raw();
    int rc = update_submodule(repo, sm.get(), fetch);
    const std::string message = finish_call(rc, callbacks, cell, *access.known_hosts);
    if (rc != 0) {
      notes.push_back(fmt::format("submodule {} wasn't fetched: {}", display, message));
      continue;
    }
    ++count;
    git_repository* sraw = nullptr;
    if (git_submodule_open(&sraw, sm.get()) != 0) continue;
    Repo sub(sraw);
    if (!attached(sub.get())) continue;
    clone_submodules(sub.get(), display + "/", access, progress, count, notes);
  }
}

std::expected<equiv::Done, std::string> clone_repository(std::string_view url_in, const fs::path& dest, bool submodules,
                                                         const RemoteAccess& access, const Progress& progress) {
  const std::string url(util::trim(url_in));
  if (url.empty()) return std::unexpected(std::string("the URL must not be empty"));
  if (dest.empty()) return std::unexpected(std::string("choose a folder to clone into"));
  // Credentials inside the URL never reach a message, a line or an event.
  const std::string shown_url = equiv::redact_credentials(url);
  const std::string dest_text = util::lossy_utf8(dest);
  std::error_code ec;
  const bool existed = (static_cast<void>(fs::status(dest, ec)), !ec);
  if (existed) {
    fs::directory_iterator it(dest, ec);
    if (ec || it != fs::directory_iterator())
      return std::unexpected(
          fmt::format("{} already exists and isn't empty: choose another folder. Nothing was cloned.", dest_text));
  }
  if (util::has_nul(url) || util::has_nul(dest.native()))
    return std::unexpected(std::string("clone failed: the URL or the folder holds a NUL byte. Nothing was cloned."));

  // One passphrase question for the clone, its submodules and its LFS files.
  RemoteAccess asking = remembering(access);
  auto [callbacks, cell] = auth_callbacks(asking);
  Transfer transfer{&progress, std::nullopt};
  callbacks.raw().transfer_progress = on_transfer;
  callbacks.set_extra(&transfer);
  git_clone_options opts;
  git_clone_options_init(&opts, GIT_CLONE_OPTIONS_VERSION);
  opts.fetch_opts.callbacks = callbacks.raw();
  git_repository* raw = nullptr;
  int rc = git_clone(&raw, url.c_str(), dest.c_str(), &opts);
  std::string said = finish_call(rc, callbacks, cell, *access.known_hosts);
  if (rc != 0) {
    clean_up(dest, existed);
    if (shown_url != url) {
      for (size_t at = said.find(url); at != std::string::npos; at = said.find(url, at + shown_url.size()))
        said.replace(at, url.size(), shown_url);
      said = equiv::redact_credentials(said);
    }
    return std::unexpected(fmt::format("clone failed: {}. Nothing was cloned.", said));
  }
  Repo repo(raw);

  const std::string prefix = equiv::ssh_prefix(access.ssh_key_path, access.use_agent);
  equiv::Done done;
  std::vector<std::string> args{"clone"};
  if (submodules) args.emplace_back("--recurse-submodules");
  args.push_back(shown_url);
  args.push_back(path_text(dest));
  done.commands.push_back(prefix + equiv::git(args));

  uint64_t count = 0;
  std::vector<std::string> notes;
  if (submodules) {
    if (attached(repo.get())) clone_submodules(repo.get(), "", asking, progress, count, notes);
  }
  bool lfs_fetched = false;
  bool lfs_pulled = false;  // the pull checked the files out and set the lockable ones itself
  if (git_object* hraw = nullptr; git_revparse_single(&hraw, repo.get(), "HEAD^{commit}") == 0) {
    Object head(hraw);
    if (lfs::attributes_say(repo.get(), *git_object_id(head.get()), lfs::marks_lfs)) {
      if (progress) progress("Fetching Git LFS files…");
      auto got = lfs::pull(dest_text, "origin", asking, [&](std::string text) {
        if (progress) progress(text);
      });
      if (!got) {
        notes.push_back(fmt::format("its Git LFS files weren't fetched: {}", got.error()));
      } else {
        lfs_pulled = true;
        done.commands.push_back(prefix + equiv::git({"-C", path_text(dest), "lfs", "pull"}));
        if (got->left == 0)
          lfs_fetched = true;
        else
          notes.push_back(
              fmt::format("{} of its Git LFS files {} on the server", got->left, got->left == 1 ? "isn't" : "aren't"));
      }
    }
  }

  // Lockable files are read-only also when no LFS file came, or the repository has none.
  if (!lfs_pulled) {
    // One fresh look at the new folder for both.
    if (auto fresh = open_repo(dest_text)) {
      lfs::checkout_local(fresh->get());
      lfs::apply_lockable(fresh->get());
    }
  }

  std::optional<std::string> branch;
  {
    git_reference* head = nullptr;
    if (git_repository_head(&head, repo.get()) == 0) {
      Reference h(head);
      const char* shorthand = git_reference_is_branch(h.get()) ? git_reference_shorthand(h.get()) : nullptr;
      if (shorthand && util::valid_utf8(shorthand)) branch = shorthand;
    }
  }
  done.message = fmt::format("Cloned into {}", dest_text);
  if (branch)
    done.message += fmt::format(", {} checked out", *branch);
  else
    done.message += ", nothing checked out (the server has no default branch)";
  if (count > 0) done.message += ", " + plural(count, "submodule");
  if (lfs_fetched) done.message += ", Git LFS files fetched";
  done.message += ".";
  if (!notes.empty()) done.message += fmt::format(" Not everything came: {}.", util::joined(notes, "; "));
  return done;
}

}  // namespace git
