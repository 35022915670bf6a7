#include "fleet/identity.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "diagnostics/diagnostics.hpp"
#include "fsutil/fsutil.hpp"
#include "util/json/text.hpp"

namespace fleet::identity {

namespace {

constexpr std::string_view kTarget = "tavrin_lib::fleet::identity";

std::string failure(const std::filesystem::path& p, int err) {
  return fmt::format("{}: {}", util::lossy_utf8(p), util::os_error(err));
}

}  // namespace

Identity Identity::create(std::string join_string, std::string url, std::string fingerprint, std::string server_box,
                          std::string server_sign, std::string machine, const fleet_proto::crypto::BoxKeys& keys) {
  return Identity{std::move(join_string), std::move(url),     std::move(fingerprint), std::move(server_box),
                  std::move(server_sign), std::move(machine), keys.secret_b64()};
}

std::expected<fleet_proto::crypto::BoxKeys, std::string> Identity::keys() const {
  return fleet_proto::crypto::BoxKeys::from_secret(box_secret);
}

json::Json to_json(const Identity& id) {
  json::Json j = json::Json::object();
  j["join_string"] = id.join_string;
  j["url"] = id.url;
  j["fingerprint"] = id.fingerprint;
  j["server_box"] = id.server_box;
  j["server_sign"] = id.server_sign;
  j["machine"] = id.machine;
  j["box_secret"] = id.box_secret;
  return j;
}

json::Result<Identity> identity_from(const json::Node& n) {
  Identity id;
  auto r = json::read_record(n, "struct Identity",
                             {{"join_string", true, json::into(id.join_string)},
                              {"url", true, json::into(id.url)},
                              {"fingerprint", true, json::into(id.fingerprint)},
                              {"server_box", true, json::into(id.server_box)},
                              {"server_sign", true, json::into(id.server_sign)},
                              {"machine", true, json::into(id.machine)},
                              {"box_secret", true, json::into(id.box_secret)}});
  if (!r) return std::unexpected(r.error());
  return id;
}

std::optional<Identity> Identity::load(const std::filesystem::path& path) {
  auto bytes = fsutil::read_regular(path, fsutil::kRecordFileLimit);
  if (!bytes) {
    // A file the reader refuses (a FIFO, a device, an oversized file) is logged;
    // one the system cannot read, such as a folder, counts as empty silently.
    if (bytes.error().refused())
      diagnostics::warn(kTarget, "{} is unreadable ({}): this machine is in no fleet", util::quoted(path),
                        bytes.error().text);
    return std::nullopt;
  }
  auto fail = [&](const json::Error& e) -> std::optional<Identity> {
    diagnostics::warn(kTarget, "{} is unreadable ({}): this machine is in no fleet", util::quoted(path), e.text());
    return std::nullopt;
  };
  auto node = json::parse(*bytes);
  if (!node) return fail(node.error());
  auto id = identity_from(*node);
  if (!id) return fail(id.error());
  return std::move(*id);
}

std::expected<void, std::string> Identity::save(const std::filesystem::path& path) const {
  std::string bytes = json::pretty(to_json(*this));
  auto tmp = path;
  tmp.replace_extension("json.tmp");

  // The file carries the private key: created afresh with exactly owner-only
  // bits, so neither a planted link nor a stale file of a wider mode can decide
  // where the key lands or who may read it.
  auto w = fsutil::replace_file(path, bytes, fsutil::WriteOptions{tmp, 0600, true});
  if (!w) return std::unexpected(failure(w.error().step == fsutil::WriteFailure::rename ? path : tmp, w.error().err));
  return {};
}

}  // namespace fleet::identity
