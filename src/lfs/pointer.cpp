/*
 * Turns LFS pointer text into a Pointer and back. in_blob looks up a blob's size in the object
 * database, loads the blob and hands its bytes to Pointer::parse, which accepts one strict form:
 * the version line first, then one oid and one size line in either order. encode writes those
 * three lines from a Pointer.
 */
#include "lfs/pointer.hpp"

#include <fmt/format.h>

#include <vector>

#include "git/core/handle.hpp"
#include "util/json/text.hpp"

namespace lfs::pointer {

namespace {

bool lower_hex(std::string_view s) {
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

std::optional<uint64_t> decimal(std::string_view s) {
  if (s.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    auto d = static_cast<uint64_t>(c - '0');
    // Tests before multiplying, so v cannot wrap. With v = 1844674407370955161, a digit 5 gives
    // exactly UINT64_MAX and passes, while a digit 6 lowers the bound to 1844674407370955160 and
    // is refused.
    if (v > (UINT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

}  // namespace

std::optional<Pointer> Pointer::parse(std::string_view bytes) {
  if (bytes.empty() || bytes.size() > 1024 || !util::valid_utf8(bytes)) return std::nullopt;
  if (bytes.back() != '\n') return std::nullopt;
  // Without the final newline the split yields no empty last line. A blank line elsewhere has no
  // space in it and is refused below.
  std::string_view body = bytes.substr(0, bytes.size() - 1);
  std::vector<std::string_view> lines;
  for (size_t at = 0;;) {
    size_t end = body.find('\n', at);
    if (end == std::string_view::npos) {
      lines.push_back(body.substr(at));
      break;
    }
    lines.push_back(body.substr(at, end - at));
    at = end + 1;
  }
  std::string_view first = lines[0];
  if (!first.starts_with("version ")) return std::nullopt;
  auto version = first.substr(8);
  // Both identifiers are read but encode writes kVersion, so an old pointer does not come back
  // byte for byte.
  if (version != kVersion && version != kOldVersion) return std::nullopt;
  if (lines.size() < 2) return std::nullopt;
  std::optional<std::string> oid;
  std::optional<uint64_t> size;
  for (size_t i = 1; i < lines.size(); ++i) {
    auto line = lines[i];
    auto space = line.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    auto key = line.substr(0, space), value = line.substr(space + 1);
    if (key == "oid") {
      // 71 is 7 characters of "sha256:" plus 64 digits. A second oid line is refused too.
      if (oid || value.size() != 71 || !value.starts_with("sha256:") || !lower_hex(value.substr(7)))
        return std::nullopt;
      oid = std::string(value.substr(7));
    } else if (key == "size") {
      if (size) return std::nullopt;
      size = decimal(value);
      if (!size) return std::nullopt;
    } else {
      return std::nullopt;
    }
  }
  if (!oid || !size) return std::nullopt;
  return Pointer{std::move(*oid), *size};
}

std::string Pointer::encode() const {
  if (size == 0) return {};
  return fmt::format("version {}\noid sha256:{}\nsize {}\n", kVersion, oid, size);
}

std::optional<Pointer> in_blob(git_repository* repo, git_odb* odb, const git_oid& id) {
  size_t size = 0;
  git_object_t type = GIT_OBJECT_INVALID;
  // The header gives the size without loading the content. The type is left to git_blob_lookup,
  // which fails for an object that is not a blob.
  if (git_odb_read_header(&size, &type, odb, &id) != 0 || size > kPointerLimit) return std::nullopt;
  git_blob* raw = nullptr;
  if (git_blob_lookup(&raw, repo, &id) != 0) return std::nullopt;
  git::Blob blob(raw);
  return Pointer::parse(std::string_view(static_cast<const char*>(git_blob_rawcontent(blob.get())),
                                         static_cast<size_t>(git_blob_rawsize(blob.get()))));
}

}  // namespace lfs::pointer
