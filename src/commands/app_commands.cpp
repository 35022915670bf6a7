/*
 * Answers requests about the application itself, its folder dialog and text files in two layers.
 * Plain functions do the work and report failure as an error string or an empty optional; the
 * handlers at the end unpack the arguments, call them and turn the outcome into JSON. A command
 * with nothing to return answers null, and so does a cancelled dialog. No state is kept here
 * between calls. The folder dialog is the one step that waits for another thread, so its handler
 * must not run on the thread that serves dialogs.
 */
#include "commands/app_commands.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <future>
#include <memory>
#include <mutex>

#include "commands/handlers.hpp"
#include "lib/state/app_state.hpp"
#include "lib/shell/dispatcher.hpp"
#include "diagnostics/diagnostics.hpp"
#include "fsutil/fsutil.hpp"
#include "util/version.hpp"
#include "util/json/text.hpp"

namespace commands {

namespace {

// System calls end a path at its first NUL, so "a", NUL, "b" would open the file "a". Reading and
// writing both refuse such a path with this text.
constexpr const char* kNulInPath = "file name contained an unexpected NUL byte";

}  // namespace

json::Json to_json(const AppInfo& info) {
  json::Json j = json::Json::object();
  j["name"] = info.name;
  j["version"] = info.version;
  j["identifier"] = info.identifier;
  j["data_dir"] = info.data_dir;
  j["debug_build"] = info.debug_build;
  return j;
}

AppInfo app_info(const std::filesystem::path& data_dir) {
  // The directory's bytes need not be UTF-8 but a JSON string must be, hence the lossy conversion.
  // The text is meant for showing and may not lead back to the same directory.
  return AppInfo{util::kProductName, util::kVersion, util::kIdentifier, util::lossy_utf8(data_dir), false};
}

std::optional<std::string> local_path_of_url(std::string_view url) {
  constexpr std::string_view prefix = "file://";
  if (url.substr(0, prefix.size()) != prefix) return std::nullopt;
  auto rest = url.substr(prefix.size());
  auto slash = rest.find('/');
  auto host = rest.substr(0, slash);
  if (!host.empty() && host != "localhost") return std::nullopt;
  if (slash == std::string_view::npos) return std::nullopt;
  auto encoded = rest.substr(slash);
  // Cut before decoding: an encoded "%3F" or "%23" belongs to the file's name and must not be
  // taken for the start of a query or fragment.
  encoded = encoded.substr(0, encoded.find_first_of("?#"));
  return util::lossy_utf8(util::percent_decode(encoded));
}

std::optional<std::string> pick_repository_folder(lib::Shell& app) {
  // On the dialog thread the wait below would block the very thread that has to deliver the
  // answer, and neither would ever go on.
  if (app.is_dialog_thread()) {
    diagnostics::error("tavrin_lib", "the folder picker was asked for on the window's own thread");
    return std::nullopt;
  }
  // Promise and flag are shared with the callback, so they still exist if the shell keeps or calls
  // it after this function has returned.
  auto chosen = std::make_shared<std::promise<std::optional<std::string>>>();
  auto fut = chosen->get_future();
  auto once = std::make_shared<std::once_flag>();
  app.pick_folder("", [chosen, once](std::optional<std::string> folder) {
    // Setting a promise twice throws; the flag lets the first answer count and drops later ones.
    std::call_once(*once, [&] { chosen->set_value(std::move(folder)); });
  });
  // Waits without a time limit until the callback has run.
  auto folder = fut.get();
  if (!folder) return std::nullopt;
  // The shell hands back a local folder as an absolute path, anything else as a URL.
  if (folder->starts_with("/")) return util::lossy_utf8(*folder);
  return local_path_of_url(*folder);
}

void toggle_devtools(lib::Shell& app) { app.toggle_devtools(); }

std::expected<std::string, std::string> read_text_file(const std::filesystem::path& path) {
  if (util::has_nul(path.native())) return std::unexpected(std::string(kNulInPath));
  // The page shows the text: a file larger than the limit is refused before it is read.
  auto read = fsutil::read_regular(path, kTextFileLimit);
  if (!read) return std::unexpected(read.error().text);
  std::string out = std::move(*read);
  // Checked because the text goes into a JSON string; other encodings are refused rather than
  // altered.
  if (!util::valid_utf8(out)) return std::unexpected(std::string("stream did not contain valid UTF-8"));
  return out;
}

std::expected<void, std::string> write_text_file(const std::filesystem::path& path, std::string_view contents) {
  // Tested before the write, so that a shortened path cannot replace some other file.
  if (util::has_nul(path.native())) return std::unexpected(std::string(kNulInPath));
  return fsutil::atomic_write_bytes(path, contents);
}

json::Json to_json(const PublishedKey& key) {
  json::Json j = json::Json::object();
  j["kind"] = key.kind;
  j["fingerprint"] = key.fingerprint;
  j["trusted"] = key.trusted;
  return j;
}

json::Json to_json(const PublishedCheck& check) {
  json::Json j = json::Json::object();
  j["source"] = json::opt(check.source);
  // Stays an array when no key is listed, so the reader can loop over it without a special case.
  json::Json listed = json::Json::array();
  for (const auto& k : check.listed) listed.push_back(to_json(k));
  j["listed"] = std::move(listed);
  j["error"] = json::opt(check.error);
  return j;
}

namespace {

// Success without a value, as opposed to `std::unexpected`, which the caller sees as a failure.
Answer null_answer() { return json::Json(nullptr); }

}  // namespace

}  // namespace commands

namespace commands::handlers {

Answer app_info(Context& c, const keys::app_info&) {
  if (!c.state) return std::unexpected(std::string("the application state is not ready"));
  return to_json(commands::app_info(c.state->data_dir));
}

Answer pick_repository_folder(Context& c, const keys::pick_repository_folder&) {
  // Without a shell there is no dialog to show; the answer is the same as for a cancelled one.
  if (!c.app) return null_answer();
  auto folder = commands::pick_repository_folder(*c.app);
  return folder ? json::Json(*folder) : json::Json(nullptr);
}

Answer toggle_devtools(Context& c, const keys::toggle_devtools&) {
  if (c.app) commands::toggle_devtools(*c.app);
  return null_answer();
}

Answer read_text_file(Context&, const keys::read_text_file& a) {
  auto path = a.get<"path">();
  auto text = commands::read_text_file(path);
  if (!text) return std::unexpected(text.error());
  return json::Json(std::move(*text));
}

Answer write_text_file(Context&, const keys::write_text_file& a) {
  auto path = a.get<"path">();
  auto contents = a.get<"contents">();
  auto r = commands::write_text_file(path, contents);
  if (!r) return std::unexpected(r.error());
  return null_answer();
}

// Refuses in every case and touches no state, as do the two handlers after it; the text names the
// command that was asked for.
Answer reset_app_state(Context&, const keys::reset_app_state&) {
  return std::unexpected(std::string("reset_app_state is only available in debug builds"));
}

Answer memory_report(Context&, const keys::memory_report&) {
  return std::unexpected(std::string("memory_report is only available in debug builds"));
}

Answer init_fixture_repos(Context&, const keys::init_fixture_repos& a) {
  auto base_path = a.get<"basePath">();
  (void)base_path;
  return std::unexpected(std::string("init_fixture_repos is only available in debug builds"));
}

}  // namespace commands::handlers
