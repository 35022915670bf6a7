#include <fcntl.h>
#include <fmt/format.h>
#include <git2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <algorithm>
#include <cctype>
#include <map>
#include <set>

#include "fsutil/fsutil.hpp"
#include "gitconfig/gitconfig.hpp"
#include "library/library.hpp"
#include "git/core/git_error.hpp"
#include "util/json/text.hpp"

namespace gitconfig {

namespace {

void remove_quietly(const std::filesystem::path& p) { ::unlink(p.c_str()); }

// A regular file's whole content, at most `limit` bytes; none otherwise.
std::optional<std::string> small_file(const std::filesystem::path& p, size_t limit) {
  int fd = ::open(p.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  fsutil::Fd owner(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) > limit) return std::nullopt;
  std::string out(static_cast<size_t>(st.st_size), '\0');
  size_t done = 0;
  while (done < out.size()) {
    ssize_t n = ::read(fd, out.data() + done, out.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    done += static_cast<size_t>(n);
  }
  return out;
}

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
  if (auto w = write_if_changed(path, bytes); !w) return std::unexpected(w.error());
  return std::optional<std::string>{path.native()};
}

bool plain_word(std::string_view w, bool first_alpha) {
  if (w.empty()) return false;
  if (first_alpha && !std::isalpha(static_cast<unsigned char>(w[0]))) return false;
  return std::all_of(w.begin(), w.end(),
                     [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-'; });
}

// Printable ASCII that the writer neither quotes nor escapes.
bool plain_value(std::string_view v) {
  if (v.empty() || v.front() == ' ' || v.back() == ' ') return false;
  return std::all_of(v.begin(), v.end(),
                     [](char c) { return c >= 0x20 && c <= 0x7e && c != '"' && c != '\\' && c != ';' && c != '#'; });
}

bool plain_subsection(std::string_view v) {
  return std::all_of(v.begin(), v.end(), [](char c) { return c >= 0x20 && c <= 0x7e && c != '"' && c != '\\'; });
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

std::optional<std::string> plain_config_text(const std::vector<gitsettings::Entry>& entries) {
  struct Section {
    std::string header;
    std::string body;
  };
  std::vector<Section> sections;
  std::map<std::string, size_t> section_at;  // section (any case) and subsection → place
  std::map<std::string, bool> seen;          // variable → set by a single-valued entry
  for (const auto& e : entries) {
    const auto first = e.key.find('.');
    const auto last = e.key.rfind('.');
    if (first == std::string::npos) return std::nullopt;
    const std::string_view key(e.key);
    const std::string_view section = key.substr(0, first);
    const std::string_view name = key.substr(last + 1);
    const bool has_sub = first != last;
    const std::string_view sub = has_sub ? key.substr(first + 1, last - first - 1) : std::string_view();
    if (!plain_word(section, false) || !plain_word(name, true) || (has_sub && !plain_subsection(sub)) ||
        !plain_value(e.value))
      return std::nullopt;
    const std::string id = lower(section) + (has_sub ? "\x01" + std::string(sub) : std::string());
    const std::string header = has_sub ? fmt::format("[{} \"{}\"]\n", section, sub) : fmt::format("[{}]\n", section);
    // A variable set twice is replaced in place, and a section spelt two ways
    // keeps its first spelling: both are left to the writer itself.
    const std::string var = id + "\x02" + lower(name);
    if (auto it = seen.find(var); it != seen.end() && (!e.multi || it->second)) return std::nullopt;
    seen[var] = !e.multi;
    auto [at, fresh] = section_at.emplace(id, sections.size());
    if (fresh)
      sections.push_back({header, {}});
    else if (sections[at->second].header != header)
      return std::nullopt;
    sections[at->second].body += fmt::format("\t{} = {}\n", name, e.value);
  }
  std::string out(kConfigHeader);
  for (const auto& sec : sections) out += sec.header + sec.body;
  return out;
}

bool holds_exactly(const std::filesystem::path& path, std::string_view bytes) {
  auto now = small_file(path, bytes.size());
  return now && *now == bytes;
}

std::expected<void, std::string> write_if_changed(const std::filesystem::path& path, std::string_view bytes) {
  if (holds_exactly(path, bytes)) return {};
  return fsutil::atomic_write_bytes(path, bytes);
}

std::expected<void, std::string> write_config(const std::filesystem::path& target,
                                              const std::vector<gitsettings::Entry>& entries) {
  auto tmp = target;
  tmp.replace_extension("gitconfig.tmp");
  // A file that holds what the writer would write stays as it is, and the Git
  // library need not be set up for it; something left at the temporary name
  // (an earlier write that did not finish) is cleared by writing anew.
  struct stat left {};
  if (auto text = plain_config_text(entries);
      text && holds_exactly(target, *text) && ::lstat(tmp.c_str(), &left) != 0 && errno == ENOENT)
    return {};
  git::git_init();
  auto fail_tmp = [&](const std::string& why) {
    return std::unexpected(fmt::format("could not write {}: {}", util::quoted(tmp), why));
  };

  // libgit2 composes the file in the temporary (its edits go through a lock
  // file renamed over it); the result then goes to the target through the one
  // durable write, under the same temporary name.
  auto draft = fsutil::FreshFile::create(tmp);
  if (!draft) return fail_tmp(util::os_error(draft.error()));
  if (!draft->write(kConfigHeader)) return fail_tmp(util::os_error(errno));
  draft->keep();  // a draft: only the final write is flushed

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

  auto bytes = fsutil::read_regular(tmp, fsutil::kRecordFileLimit);
  if (!bytes) return fail_tmp(bytes.error().text);
  // Unchanged content leaves the file as it was, its time stamp included.
  if (holds_exactly(target, *bytes)) {
    remove_quietly(tmp);
    return {};
  }
  if (auto w = fsutil::replace_file(target, *bytes, fsutil::WriteOptions{tmp}); !w) {
    if (w.error().step != fsutil::WriteFailure::rename) return fail_tmp(util::os_error(w.error().err));
    return std::unexpected(fmt::format("could not write {}: {}", util::quoted(target), util::os_error(w.error().err)));
  }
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
