#include "lfs/files.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>

#include "util/json/text.hpp"

namespace lfs {

namespace {

uint32_t low32(auto v) { return static_cast<uint32_t>(static_cast<uint64_t>(v) & 0xffffffffu); }

}  // namespace

std::expected<IndexEntry, std::string> index_entry(const std::filesystem::path& workdir, std::string_view rel,
                                                   const git_oid& blob, std::optional<uint32_t> mode) {
  struct stat st {};
  auto file = workdir / std::string(rel);
  if (::stat(file.c_str(), &st) != 0)
    return std::unexpected(fmt::format("could not read {}: {}", rel, util::os_error(errno)));
  IndexEntry e;
  e.entry.ctime.seconds = static_cast<int32_t>(low32(st.st_ctim.tv_sec));
  e.entry.ctime.nanoseconds = low32(st.st_ctim.tv_nsec);
  e.entry.mtime.seconds = static_cast<int32_t>(low32(st.st_mtim.tv_sec));
  e.entry.mtime.nanoseconds = low32(st.st_mtim.tv_nsec);
  e.entry.dev = low32(st.st_dev);
  e.entry.ino = low32(st.st_ino);
  e.entry.mode = mode ? *mode : ((st.st_mode & 0111) ? 0100755u : 0100644u);
  e.entry.uid = low32(st.st_uid);
  e.entry.gid = low32(st.st_gid);
  e.entry.file_size = low32(st.st_size);
  e.entry.id = blob;
  e.entry.flags = 0;
  e.entry.flags_extended = 0;
  // A backslash is an ordinary file-name character here: the path is kept as
  // it is, so the entry names the file that was cleaned.
  e.path = util::lossy_utf8(rel);
  return e;
}

}  // namespace lfs
