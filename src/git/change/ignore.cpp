#include "git/change/ignore.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <filesystem>

#include "fsutil/fsutil.hpp"
#include "git/core/repo.hpp"
#include "util/json/text.hpp"

namespace git {

namespace {

// Blanks around a pattern go, as git drops them, except a trailing blank that
// a backslash escapes: git keeps that one as part of the name.
std::string_view pattern_trim(std::string_view s) {
  auto t = util::trim(s);
  if (t.empty()) return t;
  const auto start = static_cast<size_t>(t.data() - s.data());
  const auto end = start + t.size();
  size_t slashes = 0;
  for (size_t i = end; i > start && s[i - 1] == '\\'; --i) ++slashes;
  if (slashes % 2 == 1 && end < s.size() && s[end] == ' ') return s.substr(start, t.size() + 1);
  return t;
}

}  // namespace

std::expected<equiv::Done, std::string> ignore(std::string_view path, std::string_view pattern_text, bool local) {
  std::string pattern(pattern_trim(pattern_text));
  if (pattern.empty() || pattern.find_first_of("\r\n") != std::string::npos)
    return std::unexpected(std::string("an ignore pattern is one line"));
  auto repo = open_repo(path);
  if (!repo) return std::unexpected(repo.error());
  return ignore(repo->get(), pattern_text, local);
}

std::expected<equiv::Done, std::string> ignore(git_repository* repo, std::string_view pattern_text, bool local) {
  std::string pattern(pattern_trim(pattern_text));
  if (pattern.empty() || pattern.find_first_of("\r\n") != std::string::npos)
    return std::unexpected(std::string("an ignore pattern is one line"));
  auto wd = require_workdir(repo);
  if (!wd) return std::unexpected(wd.error());

  // The common folder: every worktree of a repository shares one exclude file.
  const std::filesystem::path base =
      local ? std::filesystem::path(git_repository_commondir(repo)) : std::filesystem::path(*wd);
  const std::string rel = local ? "info/exclude" : ".gitignore";
  const std::filesystem::path target = base / rel;
  std::string shown = local ? ".git/info/exclude" : ".gitignore";
  // A link (a committed .gitignore, a .git/info made one) would pull a file
  // from elsewhere into the repository, or write the rule there.
  if (!fsutil::no_link_inside(base, rel)) return std::unexpected(fsutil::not_inside(shown));

  std::string text;
  // A FIFO or device in its place is refused instead of read without end.
  if (auto read = fsutil::read_regular(target, 16ull << 20)) {
    text = std::move(*read);
  } else if (read.error().err != ENOENT) {
    return std::unexpected(fmt::format("could not read {}: {}", shown, read.error().text));
  }
  if (!util::valid_utf8(text)) return std::unexpected(fmt::format("could not read {}: it is not UTF-8 text", shown));

  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    if (pattern_trim(std::string_view(text).substr(at, end - at)) == pattern)
      return equiv::Done{fmt::format("{} is in {} already.", pattern, shown), {}};
    at = end + 1;
  }

  std::error_code ec;
  std::filesystem::create_directories(target.parent_path(), ec);
  if (ec)
    return std::unexpected(
        fmt::format("could not create {}: {}", util::lossy_utf8(target.parent_path()), util::os_error(ec)));
  std::string next = text;
  if (!next.empty() && next.back() != '\n') next += '\n';
  next += pattern;
  next += '\n';
  if (auto w = fsutil::atomic_write_bytes(target, next); !w) return std::unexpected(w.error());
  return equiv::Done{fmt::format("Added {} to {}.", pattern, shown),
                     {fmt::format("printf '%s\\n' {} >> {}", equiv::quote(pattern), shown)}};
}

}  // namespace git
