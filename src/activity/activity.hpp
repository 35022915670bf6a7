#pragma once
// The activity log: a folder of day files plus the settings file that says how
// many days of them to keep. It has no lock of its own; the application state
// keeps it behind a mutex and every operation runs with that mutex held.
#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/json/json.hpp"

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

// One record of the log, one compact JSON line of a day file.
struct Entry {
  std::string id;    // "{time}-{seq}"
  int64_t time = 0;  // milliseconds since the Unix epoch, UTC
  std::string repo_id;
  std::string repo;
  std::string kind;
  std::string text;
  std::vector<std::string> commands;
  bool agent = false;
  std::optional<std::string> agent_name;
  std::optional<uint64_t> agent_id;
  bool operator==(const Entry&) const = default;
};

json::Json to_json(const Entry& e);
// A line that is anything but exactly one entry object is refused.
[[nodiscard]] std::expected<Entry, std::string> parse_entry(std::string_view line);

// The agent that caused an entry: its label and, when known, its connection id.
struct Agent {
  std::string name;
  std::optional<uint64_t> id;
};

// Which entries an operation concerns.
struct Scope {
  enum class Kind { All, Agents, Repo };
  Kind kind = Kind::All;
  std::string repo_id;  // for Repo

  // "all", "agents", or "repo" with a non-empty repository id.
  [[nodiscard]] static std::expected<Scope, std::string> parse(std::string_view text,
                                                               const std::optional<std::string>& repo_id);
  bool matches(const Entry& e) const;
};

// A read's answer: entries oldest first, and whether older ones exist.
struct Page {
  std::vector<Entry> entries;
  bool more = false;
};

json::Json to_json(const Page& p);

// Counts appends that passed the kind check since the process started.
inline std::atomic<uint64_t> SEQ{0};

struct DayFile {
  int64_t day;  // days since 1970-01-01 UTC
  std::filesystem::path path;
};

// Milliseconds since the Unix epoch.
using Clock = std::function<int64_t()>;
// The system clock; 0 when it reads earlier than the epoch.
int64_t system_millis();

class ActivityLog {
 public:
  ActivityLog() = default;

  // Keeps the folder and reads the days to keep from its settings file.
  // Never fails and creates nothing.
  static ActivityLog open(const std::filesystem::path& dir, Clock clock = system_millis);

  const std::filesystem::path& dir() const { return dir_; }
  uint32_t days() const { return days_; }

  // Creates the folder when missing and keeps it private to its owner.
  [[nodiscard]] std::expected<void, std::string> ensure_dir() const;
  // The day files, newest day first.
  std::vector<DayFile> files() const;
  // The readable entries of one file in file order; unreadable lines are skipped.
  static std::vector<Entry> read_file(const std::filesystem::path& file);

  // Writes one entry to today's file, its text and command lines with
  // secrets hidden. Only the kinds "info", "error" and "success" are taken.
  [[nodiscard]] std::expected<Entry, std::string> append(const std::string& repo_id, const std::string& repo_name,
                                                         const std::string& kind, const std::string& text,
                                                         const std::vector<std::string>& commands,
                                                         const std::optional<Agent>& agent,
                                                         const std::vector<std::string>& hide);
  // Up to `limit` (at least 1) matching entries older than `before`, newest first
  // across pages and oldest first within one.
  Page read(const Scope& scope, const std::optional<std::string>& before, size_t limit) const;
  // Removes the matching entries; files nothing matches keep their bytes.
  [[nodiscard]] std::expected<void, std::string> clear(const Scope& scope) const;
  // Removes the day files older than the days to keep, counted back from `today`.
  [[nodiscard]] std::expected<void, std::string> prune(int64_t today) const;
  // Stores a new number of days (1 to 365) and prunes with it.
  [[nodiscard]] std::expected<void, std::string> set_days(uint32_t days);

 private:
  std::filesystem::path dir_;
  uint32_t days_ = kDefaultDays;
  Clock clock_ = system_millis;
};

// The day number of a time in milliseconds.
int64_t day_of(int64_t millis);
// One line for a fetch's summary (its JSON form, or null).
std::string describe_fetch(const json::Json& summary);
// "info" for texts that say nothing happened ("No ...", "Already ...", "Nothing ..."), else "success".
std::string note_kind(std::string_view text);
// SSH key paths after "GIT_SSH_COMMAND=", every text to hide, and user names
// and passwords inside URLs become "[redacted]".
std::string redact(std::string_view text, const std::vector<std::string>& hide);
// The sort key (time, seq) of an entry id; parts that do not read count as 0.
std::pair<int64_t, uint64_t> order(std::string_view id);

}  // namespace activity
