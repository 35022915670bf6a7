#pragma once
// The activity log: a folder of day files plus the settings file that says how
// many days of them to keep. It has no lock of its own; the application state
// keeps it behind a mutex and every operation runs with that mutex held.
#include <cstdint>
#include <filesystem>

namespace activity {

inline constexpr uint32_t kDefaultDays = 7;
inline constexpr uint32_t kMaxDays = 365;

// settings.json in the log's folder: {"days":N}, written compact.
struct Settings {
  uint32_t days = kDefaultDays;

  // Never fails: a missing, unreadable or malformed file, or a "days" that is not
  // an unsigned 32-bit integer, reads as 7; the value is then limited to 1..365.
  static Settings read(const std::filesystem::path& file);
};

class ActivityLog {
 public:
  ActivityLog() = default;

  // Keeps the folder and reads the days to keep from its settings file.
  // Never fails and creates nothing.
  static ActivityLog open(const std::filesystem::path& dir);

  const std::filesystem::path& dir() const { return dir_; }
  uint32_t days() const { return days_; }

 private:
  std::filesystem::path dir_;
  uint32_t days_ = kDefaultDays;
};

}  // namespace activity
