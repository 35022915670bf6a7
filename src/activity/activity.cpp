#include "activity/activity.hpp"

#include <algorithm>

#include "fsutil/fsutil.hpp"
#include "util/json.hpp"

namespace activity {

Settings Settings::read(const std::filesystem::path& file) {
  Settings s;
  auto bytes = fsutil::read_regular(file, fsutil::kRecordFileLimit);
  if (!bytes) return s;
  auto node = json::parse(*bytes);
  if (!node) return s;
  uint32_t days = kDefaultDays;
  auto r = json::read_record(*node, "struct Settings", {{"days", true, [&](const json::Node& n) -> json::Result<void> {
                                                           auto v = json::as_u32(n);
                                                           if (!v) return std::unexpected(v.error());
                                                           days = *v;
                                                           return {};
                                                         }}});
  if (!r) return s;
  s.days = std::clamp<uint32_t>(days, 1, kMaxDays);
  return s;
}

ActivityLog ActivityLog::open(const std::filesystem::path& dir) {
  ActivityLog log;
  log.dir_ = dir;
  log.days_ = Settings::read(dir / "settings.json").days;
  return log;
}

}  // namespace activity
