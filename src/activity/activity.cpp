/*
 * Keeps log entries as JSON lines, one file per UTC day, and reads, filters, clears and expires
 * them. An append checks the kind, hides secrets, makes sure of the folder, prunes when the day
 * has no file yet, and then adds one line. Reads walk the day files from the newest back, using
 * the (time, seq) key inside an entry's id both for order and as the page cursor. Folder listings
 * and entries are not cached, so operations work from what is on disk; memory holds the folder,
 * the clock, the days to keep and the process-wide counter SEQ.
 */
#include "activity/activity.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <limits>

#include "equiv/equiv.hpp"
#include "fsutil/fsutil.hpp"
#include "util/json/json.hpp"
#include "util/json/text.hpp"

namespace activity {

namespace {

// 24 * 60 * 60 * 1000. Unix time counts no leap seconds, so a plain division by this gives the UTC
// day.
constexpr int64_t kDayMillis = 86'400'000;
// Day files are read whole; beyond this one is left unread rather than loaded.
constexpr uint64_t kDayFileLimit = 256ull << 20;
// Numbers of a day file's name past this play no part in any calendar and
// would overflow the day arithmetic.
constexpr int64_t kNameNumberLimit = 1'000'000'000'000;

// "+12", "-3", "007": an optional sign, then digits only.
std::optional<int64_t> read_signed(std::string_view s) {
  // The sign is taken off by hand and the digits are read as unsigned, because the lowest int64_t
  // has a magnitude one larger than the highest and would not fit a signed read of the digits.
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // from_chars stops at the first character that is no digit without reporting an error, so the
  // test of the end pointer is what refuses "12x".
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  constexpr uint64_t kMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  if (negative) {
    if (v > kMax + 1) return std::nullopt;
    // The magnitude 2^63 has no positive int64_t to negate, so the minimum is returned directly.
    return v == kMax + 1 ? std::numeric_limits<int64_t>::min() : -static_cast<int64_t>(v);
  }
  if (v > kMax) return std::nullopt;
  return static_cast<int64_t>(v);
}

// The unsigned counterpart of read_signed: one leading plus is allowed, a minus is not, and a
// number past 64 bits gives nothing.
std::optional<uint64_t> read_unsigned(std::string_view s) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// Proleptic Gregorian date to days since 1970-01-01, no range checks on the
// month or the day (H. Hinnant's algorithm).
int64_t days_from_civil(int64_t y, int64_t m, int64_t d) {
  // January and February count as the last months of the year before, which puts the leap day at
  // the end of a year. 1970-01-01 becomes year 1969 with doy 306: era 4, yoe 369, doe 135080, and
  // 4 * 146097 + 135080 - 719468 = 0.
  y -= m <= 2 ? 1 : 0;
  // Division truncates toward zero, so negative years are shifted by 399 first to round down: year
  // -1 gives -400 / 400 = era -1, which keeps yoe within 0 to 399.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

struct Civil {
  int64_t year;
  unsigned month;
  unsigned day;
};

// The inverse of days_from_civil, using the same year that starts in March. Day 0 becomes 719468,
// which is era 4 and doe 135080; that gives yoe 369, doy 306 and mp 10, so January 1, and the year
// goes up by one to 1970.
Civil civil_from_days(int64_t z) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  // Takes the leap days passed so far out of doe before dividing by 365; without this the last
  // days of a long run of years would fall into the next year.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t d = doy - (153 * mp + 2) / 5 + 1;
  const int64_t m = mp < 10 ? mp + 3 : mp - 9;
  return {yoe + era * 400 + (m <= 2 ? 1 : 0), static_cast<unsigned>(m), static_cast<unsigned>(d)};
}

std::string file_name(int64_t millis) {
  // The day is the UTC one, so an entry near local midnight can land in a file named for the
  // neighbouring date. Time 0 gives "1970-01-01.jsonl".
  const Civil c = civil_from_days(day_of(millis));
  return fmt::format("{:04}-{:02}-{:02}.jsonl", c.year, c.month, c.day);
}

// The day number a folder entry's name stands for, when it names a day file.
std::optional<int64_t> day_of_name(const std::string& name) {
  // settings.json lacks this ending, so it is not listed as a day file and neither prune nor clear
  // can remove it.
  if (!util::valid_utf8(name) || !util::ends_with(name, ".jsonl")) return std::nullopt;
  const std::string_view stem = std::string_view(name).substr(0, name.size() - 6);
  // A name that starts with a dash leaves the year empty, which read_signed refuses, so negative
  // years are not recognised.
  const size_t a = stem.find('-');
  if (a == std::string_view::npos) return std::nullopt;
  const size_t b = stem.find('-', a + 1);
  if (b == std::string_view::npos) return std::nullopt;
  // The numbers need no padding: "2024-1-5.jsonl" stands for the same day as "2024-01-05.jsonl",
  // so two files can share a day number.
  auto y = read_signed(stem.substr(0, a));
  auto m = read_signed(stem.substr(a + 1, b - a - 1));
  auto d = read_signed(stem.substr(b + 1));
  if (!y || !m || !d) return std::nullopt;
  for (int64_t v : {*y, *m, *d})
    if (v > kNameNumberLimit || v < -kNameNumberLimit) return std::nullopt;
  // A day past the end of its month runs on into the next: 2024-01-32 has the number of
  // 2024-02-01.
  return days_from_civil(*y, *m, *d);
}

// Asked by append alone; parse_entry takes any string as a kind, so a stored line with another
// kind still reads.
bool known_kind(std::string_view kind) { return kind == "info" || kind == "error" || kind == "success"; }

using Key = std::pair<int64_t, uint64_t>;

json::Field string_field(std::string_view key, std::string& out) { return {key, true, json::into(out)}; }

}  // namespace

int64_t system_millis() {
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  return ms < 0 ? 0 : static_cast<int64_t>(ms);
}

int64_t day_of(int64_t millis) {
  // Truncation would put the last day before 1970 into day 0, so a negative remainder steps one
  // down: -1 ms gives 0, then -1, while -86,400,000 divides evenly and stays at -1.
  int64_t q = millis / kDayMillis;
  if (millis % kDayMillis < 0) --q;
  return q;
}

// An absent agent name or id leaves its key out instead of writing null. clear writes the entries
// it keeps through this function too, so a field added here also needs a reader in parse_entry.
json::Json to_json(const Entry& e) {
  json::Json j = json::Json::object();
  j["id"] = e.id;
  j["time"] = e.time;
  j["repo_id"] = e.repo_id;
  j["repo"] = e.repo;
  j["kind"] = e.kind;
  j["text"] = e.text;
  j["commands"] = e.commands;
  j["agent"] = e.agent;
  if (e.agent_name) j["agent_name"] = *e.agent_name;
  if (e.agent_id) j["agent_id"] = *e.agent_id;
  return j;
}

// Faults of the JSON text and of the record's fields both come back as plain text. Fields not
// marked as required keep the defaults of Entry, so a line without "commands" or "agent" reads as
// one with no commands and no agent.
std::expected<Entry, std::string> parse_entry(std::string_view line) {
  auto node = json::parse(line);
  if (!node) return std::unexpected(node.error().text());
  Entry e;
  auto r = json::read_record(*node, "struct Entry",
                             {string_field("id", e.id),
                              {"time", true,
                               [&](const json::Node& n) -> json::Result<void> {
                                 auto v = json::as_i64(n);
                                 if (!v) return std::unexpected(v.error());
                                 e.time = *v;
                                 return {};
                               }},
                              string_field("repo_id", e.repo_id),
                              string_field("repo", e.repo),
                              string_field("kind", e.kind),
                              string_field("text", e.text),
                              {"commands", false,
                               [&](const json::Node& n) -> json::Result<void> {
                                 auto v = json::as_strings(n);
                                 if (!v) return std::unexpected(v.error());
                                 e.commands = std::move(*v);
                                 return {};
                               }},
                              {"agent", false, json::into(e.agent)},
                              {"agent_name", false, json::into(e.agent_name)},
                              {"agent_id", false, [&](const json::Node& n) -> json::Result<void> {
                                 auto v = json::as_optional<uint64_t>(n, json::as_u64);
                                 if (!v) return std::unexpected(v.error());
                                 e.agent_id = *v;
                                 return {};
                               }}});
  if (!r) return std::unexpected(r.error().text());
  return e;
}

std::expected<Scope, std::string> Scope::parse(std::string_view text, const std::optional<std::string>& repo_id) {
  if (text == "all") return Scope{Kind::All, {}};
  if (text == "agents") return Scope{Kind::Agents, {}};
  if (text == "repo") {
    // An empty id would match the entries that carry no repository id, so it is refused here
    // before it can reach a read or a clear.
    if (!repo_id || repo_id->empty()) return std::unexpected(std::string("the repository scope needs a repository id"));
    return Scope{Kind::Repo, *repo_id};
  }
  return std::unexpected(fmt::format("unknown log scope: {}", text));
}

bool Scope::matches(const Entry& e) const {
  switch (kind) {
    case Kind::All: return true;
    case Kind::Agents: return e.agent;
    case Kind::Repo: return e.repo_id == repo_id;
  }
  // Reached just for a value outside the enum; it then matches nothing, so a clear would remove
  // nothing.
  return false;
}

// The page carries no cursor of its own. Entries run oldest first, so the id of the first one is
// what to pass as `before` for the next older page.
json::Json to_json(const Page& p) {
  json::Json entries = json::Json::array();
  for (const auto& e : p.entries) entries.push_back(to_json(e));
  json::Json j = json::Json::object();
  j["entries"] = std::move(entries);
  j["more"] = p.more;
  return j;
}

// append comes through here each time, so an existing folder also gets its mode set again, not
// just a new one.
std::expected<void, std::string> ActivityLog::ensure_dir() const {
  std::error_code ec;
  std::filesystem::create_directories(dir_, ec);
  if (ec) return std::unexpected(fmt::format("could not create {}: {}", util::quoted(dir_), util::os_error(ec)));
  // Entries name repositories and what agents did in them: the owner's alone.
  ::chmod(dir_.c_str(), 0700);
  return {};
}

std::vector<DayFile> ActivityLog::files() const {
  std::vector<DayFile> out;
  std::error_code ec;
  std::filesystem::directory_iterator it(dir_, ec);
  // A folder that does not exist yet is an empty log, not a fault.
  if (ec) return out;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const auto& path = it->path();
    if (auto day = day_of_name(path.filename().native())) out.push_back({*day, path});
  }
  // Newest first lets read stop as soon as its page is full; the stable sort keeps files with the
  // same day number in the order the folder gave them.
  std::stable_sort(out.begin(), out.end(), [](const DayFile& a, const DayFile& b) { return a.day > b.day; });
  return out;
}

std::vector<Entry> ActivityLog::read_file(const std::filesystem::path& file) {
  std::vector<Entry> out;
  auto bytes = fsutil::read_regular(file, kDayFileLimit);
  // A file that is missing, refused or too large reads as no entries, and clear then leaves it
  // alone.
  if (!bytes) return out;
  std::string_view rest = *bytes;
  while (!rest.empty()) {
    const size_t nl = rest.find('\n');
    // With no newline left, nl is npos and the view takes all that remains, so a last line without
    // its newline is still tried.
    const std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    // A line that is not text is skipped like any other unreadable line, so
    // the entries after it stay readable (and survive a clear).
    if (line.empty() || !util::valid_utf8(line)) continue;
    if (auto e = parse_entry(line)) out.push_back(std::move(*e));
  }
  return out;
}

std::expected<Entry, std::string> ActivityLog::append(const std::string& repo_id, const std::string& repo_name,
                                                      const std::string& kind, const std::string& text,
                                                      const std::vector<std::string>& commands,
                                                      const std::optional<Agent>& agent,
                                                      const std::vector<std::string>& hide) {
  // One reading of the clock serves the id, the time, the file name and the prune, so they agree
  // even when midnight passes during the call.
  const int64_t now = clock_();
  if (!known_kind(kind)) return std::unexpected(fmt::format("not a log kind: {}", kind));
  // Taken after the kind check, so a refused kind uses up no number. The number keeps entries of
  // the same millisecond apart and in order; it starts again from 0 with each process.
  const uint64_t seq = SEQ.fetch_add(1);

  Entry e;
  e.id = fmt::format("{}-{}", now, seq);
  e.time = now;
  e.repo_id = repo_id;
  e.repo = repo_name;
  e.kind = kind;
  // Secrets are hidden before the entry is serialised, so the returned entry holds the same
  // redacted text as the file.
  e.text = redact(text, hide);
  for (const auto& c : commands) e.commands.push_back(redact(c, hide));
  if (agent) {
    e.agent = true;
    e.agent_name = agent->name;
    e.agent_id = agent->id;
  }

  if (auto r = ensure_dir(); !r) return std::unexpected(r.error());
  const auto path = dir_ / file_name(now);
  struct stat st {};
  // No file for today means this is the day's first entry, which makes prune run about once a day
  // instead of on each append. A failed prune ends the append before anything is written.
  if (::stat(path.c_str(), &st) != 0) {
    if (auto r = prune(day_of(now)); !r) return std::unexpected(r.error());
  }

  // Never waits on something other than a file put in the day file's place.
  const fsutil::Fd file(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0600));
  if (!file) return std::unexpected(fmt::format("could not open {}: {}", util::quoted(path), util::os_error(errno)));
  const int fd = file.get();

  std::string line;
  // A failed write can leave a line cut short; starting on a fresh line keeps
  // this entry from merging into it.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    // The first descriptor is write-only, so looking at the last byte needs a second one.
    const fsutil::Fd reader(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (reader) {
      // Preset to a newline, so a read that fails adds no blank line.
      char last = '\n';
      if (::pread(reader.get(), &last, 1, st.st_size - 1) == 1 && last != '\n') line = "\n";
    }
  }
  // JSON escapes line breaks inside strings, so an entry stays on one line whatever its text
  // holds. The separator, the entry and its newline go out from one buffer.
  line += json::compact(to_json(e));
  line += '\n';
  if (!fsutil::write_all(fd, line.data(), line.size()))
    return std::unexpected(fmt::format("could not write {}: {}", util::quoted(path), util::os_error(errno)));
  return e;
}

Page ActivityLog::read(const Scope& scope, const std::optional<std::string>& before, size_t limit) const {
  // A limit of 0 would give an empty page that still says there is more.
  limit = std::max<size_t>(limit, 1);
  std::optional<Key> cursor;
  // A `before` that does not read becomes (0, 0), and no entry with a time from 1970 on is older
  // than that, so the page comes back empty.
  if (before) cursor = order(*before);
  std::vector<Entry> newest_first;
  for (const auto& f : files()) {
    std::vector<std::pair<Key, Entry>> kept;
    for (auto& e : read_file(f.path)) {
      if (!scope.matches(e)) continue;
      Key k = order(e.id);
      // Strictly less, so the entry named by the cursor is not shown again on the next page.
      if (cursor && !(k < *cursor)) continue;
      kept.emplace_back(k, std::move(e));
    }
    // Lines are in the order of writing, which differs from the order of ids when the clock was
    // set back. Sorting is within one file; between files the day order decides.
    std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto it = kept.rbegin(); it != kept.rend(); ++it) newest_first.push_back(std::move(it->second));
    // Goes one past the limit on purpose. With a limit of 50, 50 entries are not enough to stop,
    // because the 51st is what proves that older ones exist.
    if (newest_first.size() > limit) break;
  }
  Page p;
  p.more = newest_first.size() > limit;
  // The list is newest first here, so cutting the tail drops the oldest; the next step turns it
  // round.
  if (p.more) newest_first.resize(limit);
  p.entries.assign(std::make_move_iterator(newest_first.rbegin()), std::make_move_iterator(newest_first.rend()));
  return p;
}

// Works file by file and stops at the first failure, so files handled before it stay cleared.
std::expected<void, std::string> ActivityLog::clear(const Scope& scope) const {
  for (const auto& f : files()) {
    auto entries = read_file(f.path);
    if (entries.empty()) continue;
    std::string kept;
    size_t matched = 0;
    for (const auto& e : entries) {
      if (scope.matches(e)) {
        ++matched;
      } else {
        // The new content is built from parsed entries, so a rewritten file no longer has the
        // lines that could not be read.
        kept += json::compact(to_json(e));
        kept += '\n';
      }
    }
    if (matched == 0) continue;
    if (matched == entries.size()) {
      std::error_code ec;
      // Removed rather than left empty, so that after clearing today's file the next append counts
      // as the day's first and prunes again.
      std::filesystem::remove(f.path, ec);
      if (ec) return std::unexpected(fmt::format("could not remove {}: {}", util::quoted(f.path), util::os_error(ec)));
      continue;
    }
    if (auto r = fsutil::atomic_write_bytes(f.path, kept); !r) return r;
  }
  return {};
}

std::expected<void, std::string> ActivityLog::prune(int64_t today) const {
  // Today counts as one of the days kept. With 7 days and today 20000 the cutoff is 19993, so
  // 19994 to 20000 stay; files dated in the future stay too.
  const int64_t cutoff = today - static_cast<int64_t>(days_);
  for (const auto& f : files()) {
    if (f.day > cutoff) continue;
    std::error_code ec;
    std::filesystem::remove(f.path, ec);
    if (ec) return std::unexpected(fmt::format("could not remove {}: {}", util::quoted(f.path), util::os_error(ec)));
  }
  return {};
}

// The order matters: the file is written before days_ changes, so a failed write leaves the old
// number in force, and prune comes last because it reads days_. An error from prune is returned
// although the new number is already stored.
std::expected<void, std::string> ActivityLog::set_days(uint32_t days) {
  if (days < 1 || days > kMaxDays) return std::unexpected(fmt::format("keep logs for 1 to {} days", kMaxDays));
  if (auto r = ensure_dir(); !r) return r;
  json::Json settings = json::Json::object();
  settings["days"] = days;
  if (auto r = fsutil::atomic_write_bytes(dir_ / "settings.json", json::compact(settings)); !r) return r;
  days_ = days;
  return prune(day_of(clock_()));
}

// Builds the parts in a fixed order and joins them: 2 new commits and a new ref "a" read as "2 new
// commits" and "new: a". Null gives the bare "Fetched."; a summary with nothing to tell says
// already up to date.
std::string describe_fetch(const json::Json& summary) {
  if (summary.is_null()) return "Fetched.";
  std::vector<std::string> parts;
  if (summary.is_object()) {
    if (auto it = summary.find("new_commits"); it != summary.end() && it->is_number_integer()) {
      // Unsigned values skip the signed read, so a count above the int64_t range is not taken for
      // a negative one. A negative count is treated as 0 and adds no part.
      const bool negative = !it->is_number_unsigned() && it->get<int64_t>() < 0;
      const uint64_t n = negative ? 0 : it->get<uint64_t>();
      if (n != 0) parts.push_back(fmt::format("{} new commit{}", n, n == 1 ? "" : "s"));
    }
    for (const auto& [key, word] : {std::pair<const char*, const char*>{"new_refs", "new"},
                                    {"updated_refs", "moved"},
                                    {"deleted_refs", "gone"}}) {
      auto it = summary.find(key);
      if (it == summary.end() || !it->is_array()) continue;
      std::vector<std::string> names;
      for (const auto& v : *it)
        if (v.is_string()) names.push_back(v.get<std::string>());
      if (!names.empty()) parts.push_back(fmt::format("{}: {}", word, util::joined(names, ", ")));
    }
  }
  if (parts.empty()) return "Fetched \u2014 already up to date.";
  return fmt::format("Fetched \u2014 {}", util::joined(parts, " \u00b7 "));
}

// The match is exact, capital letter included, so "nothing" in lower case gives "success".
std::string note_kind(std::string_view text) {
  const std::string_view word = util::leading_word(text);
  return word == "No" || word == "Already" || word == "Nothing" ? "info" : "success";
}

std::string redact(std::string_view text, const std::vector<std::string>& hide) {
  std::string out = equiv::redact_keys(text);
  for (const auto& h : hide) {
    // An empty text is found at every position without moving `from` forward, so the loop below
    // would not end.
    if (h.empty()) continue;
    // The result goes into a second string, so the marker just inserted is not searched again for
    // the same text. Matches are taken left to right without overlap: hiding "aa" in "aaa" gives
    // "[redacted]a".
    std::string next;
    size_t from = 0;
    for (size_t at = out.find(h); at != std::string::npos; at = out.find(h, from)) {
      next.append(out, from, at - from);
      next += "[redacted]";
      from = at + h.size();
    }
    next.append(out, from);
    out = std::move(next);
  }
  // Failure texts of remotes may carry a user name and token inside a URL.
  return equiv::redact_credentials(out);
}

// The parts are compared as numbers, so "5-10" sorts after "5-9", which a text comparison would
// reverse. An id without a dash is all time, with seq 0.
std::pair<int64_t, uint64_t> order(std::string_view id) {
  const size_t dash = id.find('-');
  const std::string_view first = id.substr(0, dash);
  const std::string_view second = dash == std::string_view::npos ? std::string_view("0") : id.substr(dash + 1);
  return {read_signed(first).value_or(0), read_unsigned(second).value_or(0)};
}

Settings Settings::read(const std::filesystem::path& file) {
  Settings s;
  auto bytes = fsutil::read_regular(file, fsutil::kRecordFileLimit);
  if (!bytes) return s;
  auto node = json::parse(*bytes);
  if (!node) return s;
  // A separate variable, copied into the result after the whole record has read well, so a fault
  // leaves the default in place.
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

// The days are read once, here; a later change to the file by other means is not noticed until the
// log is opened again.
ActivityLog ActivityLog::open(const std::filesystem::path& dir, Clock clock) {
  ActivityLog log;
  log.dir_ = dir;
  log.clock_ = std::move(clock);
  log.days_ = Settings::read(dir / "settings.json").days;
  return log;
}

}  // namespace activity
