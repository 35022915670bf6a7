/*
 * Converts RemoteChecks to JSON and back, and loads and saves it as a file. Writing goes from the
 * outer record inwards through the to_json functions. Reading runs the other way, from text to a
 * parsed node to remote_checks_from and then remote_check_from, with errors handed upward at each
 * step. Writer and reader spell the key strings separately, so a renamed key has to change in both
 * places.
 */
#include "git/views/remote_checks.hpp"

#include <fmt/format.h>

#include <cerrno>

#include "fsutil/fsutil.hpp"
#include "util/json/text.hpp"

namespace git {

namespace {

using StringMap = std::map<std::string, std::string>;

json::Json string_map(const StringMap& m) {
  // Created as an object up front, so that an empty map is still written as {}.
  json::Json j = json::Json::object();
  for (const auto& [k, v] : m) j[k] = v;
  return j;
}

json::Result<StringMap> string_map_from(const json::Node& n) { return json::as_map<std::string>(n, json::as_string); }

}  // namespace

json::Json to_json(const RemoteCheck& c) {
  json::Json j = json::Json::object();
  j["checked_at"] = c.checked_at;
  j["missing"] = string_map(c.missing);
  // An absent map is written as null and an empty one as {}, which keeps "no tags were read" apart
  // from "the server listed none".
  j["tags"] = c.tags ? string_map(*c.tags) : json::Json(nullptr);
  return j;
}

json::Json to_json(const RemoteChecks& c) {
  json::Json repos = json::Json::object();
  for (const auto& [key, remotes] : c.repos) {
    json::Json r = json::Json::object();
    for (const auto& [name, check] : remotes) r[name] = to_json(check);
    repos[key] = std::move(r);
  }
  json::Json j = json::Json::object();
  j["repos"] = std::move(repos);
  return j;
}

json::Result<RemoteCheck> remote_check_from(const json::Node& n) {
  RemoteCheck c;
  // The handlers write straight into c through their reference captures, so c may be partly filled
  // when read_record fails. It is returned only on success.
  auto r = json::read_record(n, "struct RemoteCheck",
                             {{"checked_at", true,
                               [&](const json::Node& v) -> json::Result<void> {
                                 auto t = json::as_i64(v);
                                 if (!t) return std::unexpected(t.error());
                                 c.checked_at = *t;
                                 return {};
                               }},
                              {"missing", true,
                               [&](const json::Node& v) -> json::Result<void> {
                                 auto m = string_map_from(v);
                                 if (!m) return std::unexpected(m.error());
                                 c.missing = std::move(*m);
                                 return {};
                               }},
                              {"tags", false, [&](const json::Node& v) -> json::Result<void> {
                                 auto m = json::as_optional<StringMap>(v, string_map_from);
                                 if (!m) return std::unexpected(m.error());
                                 c.tags = std::move(*m);
                                 return {};
                               }}});
  if (!r) return std::unexpected(r.error());
  return c;
}

json::Result<RemoteChecks> remote_checks_from(const json::Node& n) {
  RemoteChecks c;
  auto r = json::read_record(n, "struct RemoteChecks", {{"repos", true, [&](const json::Node& v) -> json::Result<void> {
                                                           // The maps nest: the outer keys are repository keys,
                                                           // the inner ones remote names, and remote_check_from
                                                           // reads each leaf. c.repos is replaced only after
                                                           // the whole nested map has been read.
                                                           auto m = json::as_map<std::map<std::string, RemoteCheck>>(
                                                               v, [](const json::Node& x) {
                                                                 return json::as_map<RemoteCheck>(x, remote_check_from);
                                                               });
                                                           if (!m) return std::unexpected(m.error());
                                                           c.repos = std::move(*m);
                                                           return {};
                                                         }}});
  if (!r) return std::unexpected(r.error());
  return c;
}

std::expected<RemoteChecks, std::string> RemoteChecks::load(const std::filesystem::path& path) {
  // Syntax errors and wrong shapes both come back as bare text. The callback does not know the
  // path, so it adds none to the message.
  return fsutil::load_record<RemoteChecks>(path, [](std::string_view text) -> std::expected<RemoteChecks, std::string> {
    auto node = json::parse(text);
    if (!node) return std::unexpected(node.error().text());
    auto checks = remote_checks_from(*node);
    if (!checks) return std::unexpected(checks.error().text());
    return std::move(*checks);
  });
}

std::expected<void, std::string> RemoteChecks::save(const std::filesystem::path& path) const {
  return fsutil::save_record(path, to_json(*this));
}

}  // namespace git
