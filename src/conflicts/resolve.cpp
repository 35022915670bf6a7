/*
 * Ends a conflict on one path, either by taking a whole side into the working folder and the index
 * or by writing composed text to the working file alone. take_side and save_result both start in
 * opening(), which opens the repository and turns the received path into a checked target.
 * take_side then takes the index lock, finds the conflict, changes the file, updates the index in
 * memory, drops the conflict's entries at other paths and writes the index last. A failure before
 * that write leaves the index on disk as it was, though the working file may already have changed.
 */
#include "conflicts/resolve.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <git2/sys/index.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <vector>

#include "conflicts/conflict_file.hpp"
#include "fsutil/fsutil.hpp"
#include "git/change/guards.hpp"
#include "git/core/index_lock.hpp"
#include "git/core/git_error.hpp"
#include "util/json/text.hpp"

namespace conflicts {

namespace fs = std::filesystem;

// Rebuilds the path from its components, so a//./b/ becomes a/b. A dot is refused only as the
// first component: ./a fails while a/./b passes.
std::expected<std::string, std::string> plain_file(std::string_view workdir, std::string_view file) {
  auto refused = [&] { return std::unexpected(fsutil::not_inside(file)); };
  if (file.empty() || file.front() == '/') return refused();
  std::string clean;
  bool first = true;
  for (size_t at = 0; at <= file.size();) {
    size_t end = std::min(file.find('/', at), file.size());
    std::string_view part = file.substr(at, end - at);
    at = end + 1;
    if (first && part == ".") return refused();
    first = false;
    if (part.empty() || part == ".") continue;
    if (!clean.empty()) clean += '/';
    clean += part;
  }
  // Links in parent folders, "..", ".git" and NUL bytes are the shared check's.
  if (clean.empty() || !git::check_inside(fs::path(workdir), clean)) return refused();
  return clean;
}

namespace {

struct Opened {
  git::Repo repo;
  fs::path workdir;
  std::string clean;  // the file as plain_file cleaned it
  fs::path target;
};

std::expected<Opened, std::string> opening(std::string_view repo_path, std::string_view file) {
  auto repo = open_for_conflicts(repo_path);
  if (!repo) return std::unexpected(repo.error());
  fs::path workdir(git_repository_workdir(repo->get()));
  auto clean = plain_file(workdir.native(), file);
  if (!clean) return std::unexpected(clean.error());
  // Built before workdir and clean are moved into the result below.
  fs::path target = workdir / *clean;
  return Opened{std::move(*repo), std::move(workdir), std::move(*clean), std::move(target)};
}

std::string write_failed(std::string_view file, int err) {
  return "could not write " + std::string(file) + ": " + util::os_error(err);
}

// A FIFO, socket or device at the file is never opened: writing a FIFO waits
// for a reader for ever, a device takes the bytes.
std::optional<std::string> special_in_the_way(const fs::path& target, std::string_view file) {
  if (auto kind = fsutil::special_kind(target))
    return fmt::format("could not write {}: it is {}, not a regular file", file, *kind);
  return std::nullopt;
}

enum class FileType { regular, executable };

// Creates or truncates the file. A link standing at the file is replaced, never
// written through: merged content may have put it there.
std::expected<void, int> write_file(const fs::path& target, std::string_view bytes,
                                    std::optional<FileType> type = std::nullopt) {
  struct stat st {};
  const bool link = ::lstat(target.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
  if (link && ::unlink(target.c_str()) != 0) return std::unexpected(errno);
  const mode_t create = type == FileType::executable ? 0777 : 0666;
  // In a removed link's place only a new file: whatever was put there meanwhile is not written through.
  const int how = link ? O_EXCL : O_TRUNC;
  // O_NOFOLLOW makes the open fail if a link has appeared since lstat, and O_NONBLOCK keeps a FIFO
  // that appeared from blocking it. The umask still reduces the creation mode.
  fsutil::Fd fd(::open(target.c_str(), O_WRONLY | O_CREAT | how | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, create));
  if (!fd) return std::unexpected(errno);
  auto fail = [](int e) -> std::expected<void, int> { return std::unexpected(e); };
  // Something other than a file that took the place after the check.
  if (::fstat(fd.get(), &st) != 0) return fail(errno);
  if (!S_ISREG(st.st_mode)) return fail(EINVAL);
  // write may take fewer bytes than asked or be interrupted by a signal, so the loop resumes at
  // done until everything is written.
  for (size_t done = 0; done < bytes.size();) {
    ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(errno);
    done += static_cast<size_t>(n);
  }
  // An existing file keeps its mode when truncated; the side's mode decides.
  if (type && ::fstat(fd.get(), &st) == 0) {
    // Each read bit is copied to the execute bit of the same class: 0644 becomes 0755 and 0600
    // becomes 0700. A regular side clears the execute bits, so 0755 becomes 0644. Without a type,
    // as in save_result, an existing file's mode stays as it is.
    mode_t want = *type == FileType::executable ? (st.st_mode | ((st.st_mode & 0444) >> 2)) : (st.st_mode & ~0111u);
    if ((want & 07777) != (st.st_mode & 07777) && ::fchmod(fd.get(), want & 07777) != 0) return fail(errno);
  }
  // Closing is checked as well, since some file systems report a failed write only then.
  if (!fd.reset()) return std::unexpected(errno);
  return {};
}

// A link side is made as a link at the file, as Git checks one out.
std::expected<void, int> write_link(const fs::path& target, std::string_view to) {
  std::string dest(to);
  // symlink takes a C string, so a NUL would silently cut the destination short.
  if (util::has_nul(dest)) return std::unexpected(EINVAL);
  struct stat st {};
  // A directory is left in place, and symlink then fails because the name exists.
  if (::lstat(target.c_str(), &st) == 0 && !S_ISDIR(st.st_mode) && ::unlink(target.c_str()) != 0)
    return std::unexpected(errno);
  if (::symlink(dest.c_str(), target.c_str()) != 0) return std::unexpected(errno);
  return {};
}

// The conflict's entries at its other paths go too (a rename spreads one
// conflict over several paths), with the name entries that linked them.
std::expected<void, std::string> drop_other_paths(git_index* index, const Conflict& c, std::string_view file) {
  const std::vector<std::string> paths = c.paths();
  for (const auto& p : paths) {
    // The caller has already settled the entries at file itself.
    if (p == file) continue;
    int rc = git_index_conflict_remove(index, p.c_str());
    if (rc < 0 && rc != GIT_ENOTFOUND) return std::unexpected(git::git_error(rc));
  }
  if (paths.size() < 2 || git_index_name_entrycount(index) == 0) return {};
  struct Name {
    std::optional<std::string> ancestor, ours, theirs;
  };
  auto opt = [](const char* s) { return s ? std::optional<std::string>(s) : std::nullopt; };
  auto mine = [&](const std::optional<std::string>& s) {
    return s && std::find(paths.begin(), paths.end(), *s) != paths.end();
  };
  // The name entries can only be cleared as a whole, so those of other conflicts are copied out
  // and added again. The copies must own their text because clearing frees the entries.
  std::vector<Name> kept;
  bool dropped = false;
  for (size_t i = 0, n = git_index_name_entrycount(index); i < n; ++i) {
    const git_index_name_entry* e = git_index_name_get_byindex(index, i);
    if (!e) continue;
    Name name{opt(e->ancestor), opt(e->ours), opt(e->theirs)};
    if (mine(name.ancestor) || mine(name.ours) || mine(name.theirs))
      dropped = true;
    else
      kept.push_back(std::move(name));
  }
  if (!dropped) return {};
  if (int rc = git_index_name_clear(index); rc < 0) return std::unexpected(git::git_error(rc));
  auto c_str = [](const std::optional<std::string>& s) { return s ? s->c_str() : nullptr; };
  for (const auto& k : kept)
    if (int rc = git_index_name_add(index, c_str(k.ancestor), c_str(k.ours), c_str(k.theirs)); rc < 0)
      return std::unexpected(git::git_error(rc));
  return {};
}

}  // namespace

std::expected<equiv::Done, std::string> take_side(std::string_view repo_path, std::string_view file,
                                                  std::string_view side) {
  auto opened = opening(repo_path, file);
  if (!opened) return std::unexpected(opened.error());
  git_repository* repo = opened->repo.get();
  // Taken before the index is read, so that the lookup and the update below both happen under it.
  auto lock = git::IndexLock::take(repo);
  if (!lock) return std::unexpected(lock.error());

  git_index* raw_index = nullptr;
  if (int rc = git_repository_index(&raw_index, repo); rc < 0) return std::unexpected(git::git_error(rc));
  git::Index index(raw_index);
  // The lookup uses the path as received, not its cleaned form, so it has to match the spelling in
  // the index.
  auto found = find_conflict(index.get(), file);
  if (!found) return std::unexpected(found.error());
  Conflict& c = *found;
  std::optional<Entry>* chosen = nullptr;
  if (side == "theirs")
    chosen = &c.theirs;
  else if (side == "ours")
    chosen = &c.ours;
  else
    return std::unexpected("no such side: " + std::string(side));

  const std::string path(file);
  const std::string word(side);
  equiv::Done done{"Resolved " + path + ": took " + word + ".", {}};
  // The side has no entry in this conflict, so taking it means deleting the file and its index
  // entries.
  if (!*chosen) {
    ::unlink(opened->target.c_str());  // already gone is fine
    if (int rc = git_index_remove_bypath(index.get(), path.c_str()); rc < 0) return std::unexpected(git::git_error(rc));
    done.commands.push_back(equiv::git_paths({"rm", "-q"}, {path}));
  } else if ((*chosen)->mode() == GIT_FILEMODE_COMMIT) {
    // git_index_add replaces only an entry with the same path and stage, so the conflict's stages
    // go first. The submodule's commit is recorded in the index alone; its working folder is not
    // touched.
    if (int rc = git_index_remove_bypath(index.get(), path.c_str()); rc < 0) return std::unexpected(git::git_error(rc));
    Entry entry = **chosen;
    // The side may have had its entry at another path, as after a rename. The stage is kept in
    // flags, so clearing them gives stage 0, a resolved entry.
    entry.path = path;
    entry.raw.flags = 0;
    entry.raw.flags_extended = 0;
    if (int rc = git_index_add(index.get(), entry.entry()); rc < 0) return std::unexpected(git::git_error(rc));
  } else {
    git_blob* raw_blob = nullptr;
    if (int rc = git_blob_lookup(&raw_blob, repo, &(*chosen)->id()); rc < 0) return std::unexpected(git::git_error(rc));
    git::Blob blob(raw_blob);
    const std::string_view bytes(static_cast<const char*>(git_blob_rawcontent(blob.get())),
                                 static_cast<size_t>(git_blob_rawsize(blob.get())));
    if (auto special = special_in_the_way(opened->target, path)) return std::unexpected(*special);
    std::error_code ec;
    fs::create_directories(opened->target.parent_path(), ec);
    if (ec) return std::unexpected("could not write " + path + ": " + util::os_error(ec));
    const uint32_t mode = (*chosen)->mode();
    auto written = mode == GIT_FILEMODE_LINK
                       ? write_link(opened->target, bytes)
                       : write_file(opened->target, bytes,
                                    mode == GIT_FILEMODE_BLOB_EXECUTABLE ? FileType::executable : FileType::regular);
    if (!written) return std::unexpected(write_failed(path, written.error()));
    // Reads the file back from the working folder, so it has to come after the write; it also ends
    // the conflict at this path.
    if (int rc = git_index_add_bypath(index.get(), path.c_str()); rc < 0) return std::unexpected(git::git_error(rc));
  }
  // The delete case has already added its own command.
  if (*chosen)
    done.commands.push_back(equiv::git_paths({"checkout", "--" + word}, {path}) + " && " +
                            equiv::git_paths({"add"}, {path}));
  if (auto dropped = drop_other_paths(index.get(), c, file); !dropped) return std::unexpected(dropped.error());
  if (int rc = git_index_write(index.get()); rc < 0) return std::unexpected(git::git_error(rc));
  return git::finished(*lock, std::move(done));
}

std::expected<std::string, std::string> save_result(std::string_view repo_path, std::string_view file,
                                                    std::string_view content) {
  auto opened = opening(repo_path, file);
  if (!opened) return std::unexpected(opened.error());
  if (auto special = special_in_the_way(opened->target, file)) return std::unexpected(*special);
  auto record = conflict_file(repo_path, file);
  // If conflict_file fails, the content is still written, just without converting line ends.
  const bool crlf = record && record->eol == "\r\n";
  std::string text;
  if (crlf) {
    text.reserve(content.size() + content.size() / 16);
    for (size_t i = 0; i < content.size(); ++i) {
      // Drops the CR of an existing CRLF so that the next step adds it back just once: "a\r\nb\n"
      // becomes "a\r\nb\r\n". A CR not followed by a line feed is kept.
      if (content[i] == '\r' && i + 1 < content.size() && content[i + 1] == '\n') continue;
      if (content[i] == '\n') text += '\r';
      text += content[i];
    }
  } else {
    text = content;
  }
  if (auto written = write_file(opened->target, text); !written)
    return std::unexpected(write_failed(file, written.error()));
  return opened->clean;
}

}  // namespace conflicts
