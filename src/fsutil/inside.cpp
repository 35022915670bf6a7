/*
 * Decides, from the text of a relative path and from lstat, whether it stays under a base folder
 * without going through a symbolic link. Both checks go down from the base one part at a time and
 * stop at the first link or missing entry. One leaves the last part unexamined, the other tests it
 * too.
 */
#include <fmt/format.h>
#include <sys/stat.h>

#include "fsutil/fsutil.hpp"
#include "util/json/text.hpp"

namespace fsutil {

bool plain_inside(const std::filesystem::path& base, std::string_view rel) {
  if (rel.empty() || rel.front() == '/' || util::has_nul(rel)) return false;
  std::vector<std::string_view> parts;
  // With `<=`, "a/" yields "a" and a last empty part, so "a" counts as a parent and is tested for
  // being a link.
  for (size_t at = 0; at <= rel.size();) {
    size_t end = rel.find('/', at);
    if (end == std::string_view::npos) end = rel.size();
    parts.push_back(rel.substr(at, end - at));
    at = end + 1;
  }
  for (auto part : parts)
    if (part == "." || part == ".." || util::to_lower(part) == ".git") return false;
  // A link in a parent folder would lead the operation outside `base`.
  std::string at = base.native();
  // The last part is left out: for "a/b/c" the loop looks at "a" and "a/b", so "c" may itself be a
  // link.
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    if (parts[i].empty()) continue;
    if (!at.empty() && at.back() != '/') at += '/';
    at += parts[i];
    struct stat st {};
    if (::lstat(at.c_str(), &st) != 0) return true;  // nothing below exists to follow
    if (S_ISLNK(st.st_mode)) return false;
    if (!S_ISDIR(st.st_mode)) return true;
  }
  return true;
}

bool no_link_inside(const std::filesystem::path& base, std::string_view rel) {
  if (rel.empty() || rel.front() == '/' || util::has_nul(rel)) return false;
  std::string at = base.native();
  for (size_t from = 0; from <= rel.size();) {
    size_t end = rel.find('/', from);
    if (end == std::string_view::npos) end = rel.size();
    const std::string_view part = rel.substr(from, end - from);
    from = end + 1;
    // Unlike plain_inside, this refuses empty parts ("a//b", "a/") and lets ".git" through.
    if (part.empty() || part == "." || part == "..") return false;
    if (!at.empty() && at.back() != '/') at += '/';
    at += part;
    struct stat st {};
    if (::lstat(at.c_str(), &st) != 0) return true;  // missing: nothing below to follow
    if (S_ISLNK(st.st_mode)) return false;
  }
  return true;
}

std::string not_inside(std::string_view shown) { return fmt::format("not a path inside the repository: {}", shown); }

}  // namespace fsutil
