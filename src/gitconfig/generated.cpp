#include <fcntl.h>
#include <fmt/format.h>
#include <git2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <set>

#include "fsutil/fsutil.hpp"
#include "gitconfig/gitconfig.hpp"
#include "library/library.hpp"
#include "git/core/git_error.hpp"
#include "util/json/text.hpp"

namespace gitconfig {

namespace {

void remove_quietly(const std::filesystem::path& p) { ::unlink(p.c_str()); }

// The settings to fold for one repository: an empty level, the program level,
// then its profile, its project and its own, each when it exists.
std::vector<gitsettings::GitSettings> levels_of(const library::Library& lib, const library::RepoEntry& repo) {
  const gitsettings::GitSettings base;
  std::vector<gitsettings::GitSettings> levels;
  for (const auto* level : lib.git_levels(repo.id, base)) levels.push_back(*level);
  return levels;
}

// A stored id becomes a file name stem: one that could leave the folder,
// be taken for another set's stem or land on the program level's files is refused.
bool usable_id(const std::string& id) {
  return !id.empty() && id != "tavrin" && id.find_first_of(std::string_view("/.\0", 3)) == std::string::npos;
}

// The id of a name this file writes: "{id}.gitconfig", "{id}.over.gitconfig",
// "{id}.ignore", "{id}.attributes" and their temporary names; none for any
// other name.
std::optional<std::string> generated_stem(std::string_view name) {
  bool hidden = name.starts_with('.');
  if (hidden) name.remove_prefix(1);
  size_t dot = name.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  std::string stem(name.substr(0, dot));
  std::string_view rest = name.substr(dot);
  // Configuration files go through "{name}.tmp", list files through ".{name}.tmp".
  const bool ok = hidden ? (rest == ".ignore.tmp" || rest == ".attributes.tmp")
                         : (rest == ".gitconfig" || rest == ".over.gitconfig" || rest == ".ignore" ||
                            rest == ".attributes" || rest == ".gitconfig.tmp" || rest == ".over.gitconfig.tmp");
  if (!ok || stem.empty()) return std::nullopt;
  return stem;
}

// A list file's bytes: one entry a line, each ending in a newline.
std::expected<std::optional<std::string>, std::string> write_list(const std::filesystem::path& path,
                                                                  const gitsettings::Resolved& r,
                                                                  const std::string& name) {
  auto it = r.lists.find(name);
  if (it == r.lists.end()) {
    remove_quietly(path);
    return std::optional<std::string>{};
  }
  if (!util::valid_utf8(path.native()))
    return std::unexpected(fmt::format("{} is not valid UTF-8, which libgit2 needs", util::quoted(path)));
  std::string bytes;
  for (const auto& e : it->second) bytes += e + "\n";
  if (auto w = fsutil::atomic_write_bytes(path, bytes); !w) return std::unexpected(w.error());
  return std::optional<std::string>{path.native()};
}

}  // namespace

std::expected<void, std::string> write_config(const std::filesystem::path& target,
                                              const std::vector<gitsettings::Entry>& entries) {
  git::git_init();
  auto tmp = target;
  tmp.replace_extension("gitconfig.tmp");
  remove_quietly(tmp);
  auto fail_tmp = [&](const std::string& why) {
    return std::unexpected(fmt::format("could not write {}: {}", util::quoted(tmp), why));
  };

  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd < 0) return fail_tmp(util::os_error(errno));
  size_t done = 0;
  while (done < kConfigHeader.size()) {
    ssize_t n = ::write(fd, kConfigHeader.data() + done, kConfigHeader.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      return fail_tmp(util::os_error(e));
    }
    done += static_cast<size_t>(n);
  }
  if (::close(fd) != 0) return fail_tmp(util::os_error(errno));

  {
    git_config* raw = nullptr;
    if (git_config_open_ondisk(&raw, tmp.c_str()) < 0) return fail_tmp(git::git_message());
    git::Config cfg(raw);
    for (const auto& e : entries) {
      if (util::has_nul(e.key) || util::has_nul(e.value))
        return std::unexpected(
            fmt::format("could not write {} into {}: {}", e.key, util::quoted(tmp), "the text contains a NUL byte"));
      int rc = e.multi ? git_config_set_multivar(cfg.get(), e.key.c_str(), "^$", e.value.c_str())
                       : git_config_set_string(cfg.get(), e.key.c_str(), e.value.c_str());
      if (rc < 0)
        return std::unexpected(
            fmt::format("could not write {} into {}: {}", e.key, util::quoted(tmp), git::git_message()));
    }
  }

  if (std::rename(tmp.c_str(), target.c_str()) != 0)
    return std::unexpected(fmt::format("could not write {}: {}", util::quoted(target), util::os_error(errno)));
  return {};
}

std::expected<WrittenSet, std::string> write_set(const std::filesystem::path& folder, const std::string& id,
                                                 const gitsettings::Resolved& resolved) {
  auto ignore = write_list(folder / (id + ".ignore"), resolved, "ignore");
  if (!ignore) return std::unexpected(ignore.error());
  auto attributes = write_list(folder / (id + ".attributes"), resolved, "attributes");
  if (!attributes) return std::unexpected(attributes.error());

  auto entries = gitsettings::entries(resolved, *ignore, *attributes);
  WrittenSet out;
  auto base = folder / (id + ".gitconfig");
  if (auto w = write_config(base, entries.base); !w) return std::unexpected(w.error());
  out.files.base = base;

  auto over = folder / (id + ".over.gitconfig");
  if (entries.over.empty()) {
    remove_quietly(over);
  } else {
    if (auto w = write_config(over, entries.over); !w) return std::unexpected(w.error());
    out.files.over = over;
  }
  out.base_entries = std::move(entries.base);
  return out;
}

std::expected<git::Attachments, std::string> write_all(const std::filesystem::path& data_dir,
                                                       const library::Library& lib) {
  auto folder = data_dir / "git-config";
  {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return std::unexpected(fmt::format("could not create {}: {}", util::quoted(folder), util::os_error(ec)));
    // The sweep below deletes in this folder: through a link it would delete
    // in someone else's.
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0)
      return std::unexpected(fmt::format("could not use {}: {}", util::quoted(folder), util::os_error(errno)));
    if (S_ISLNK(st.st_mode) || !S_ISDIR(st.st_mode))
      return std::unexpected(
          fmt::format("{} is not a folder of Tavrin's own: it is a link or a file", util::quoted(folder)));
  }

  std::vector<gitsettings::GitSettings> program{gitsettings::GitSettings{}, lib.git};
  auto top = write_set(folder, "tavrin", gitsettings::resolve(program));
  if (!top) return std::unexpected(top.error());

  auto global = dirs(data_dir).global;
  std::error_code ec;
  if (std::filesystem::is_directory(global, ec))
    if (auto w = write_config(global / ".gitconfig", top->base_entries); !w) return std::unexpected(w.error());

  git::Attachments table;
  table.defaults = git::Files{std::nullopt, top->files.over};
  std::set<std::string> kept{"tavrin"};

  for (const auto& repo : lib.repos) {
    std::filesystem::path key = std::filesystem::canonical(repo.path, ec);
    if (ec) key = repo.path;
    if (table.repos.contains(key)) continue;
    if (!usable_id(repo.id))
      return std::unexpected(fmt::format("repository id {} can't name configuration files", util::quoted(repo.id)));
    auto levels = levels_of(lib, repo);
    auto set = write_set(folder, repo.id, gitsettings::resolve(levels));
    if (!set) return std::unexpected(set.error());
    table.repos.emplace(std::move(key), std::move(set->files));
    kept.insert(repo.id);
  }

  std::filesystem::directory_iterator it(folder, ec);
  if (!ec) {
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      // Only files of the forms written here: whatever else stands in the
      // folder is not ours to delete.
      std::error_code kind_ec;
      if (!it->is_symlink(kind_ec) && it->is_regular_file(kind_ec)) {
        auto stem = generated_stem(it->path().filename().native());
        if (stem && !kept.contains(*stem)) remove_quietly(it->path());
      }
    }
  }
  return table;
}

std::expected<void, std::string> refresh(const std::filesystem::path& data_dir, const library::Library& lib) {
  auto table = write_all(data_dir, lib);
  if (!table) return std::unexpected(table.error());
  git::set_attachments(std::move(*table));
  return {};
}

}  // namespace gitconfig
