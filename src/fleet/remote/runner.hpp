#pragma once
// Runs the commands that a commanding machine sends to this one: only the
// listed names, on a library repository found by its origin URL, refused when
// the repository moved on since the caller looked, and always with this
// machine's own identity and SSH settings.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fleet/client.hpp"
#include "lib/shell/dispatcher.hpp"
#include "util/json/json.hpp"

namespace fleet::remote {

using client::CallResult;

// The names another machine may run here, in their four groups.
const std::vector<std::string_view>& remote_commands();
// Background jobs among them.
const std::vector<std::string_view>& jobs_list();

// One call of `caller`: the value or the error text.
[[nodiscard]] CallResult run(const commands::Context& app, const std::string& caller, const std::string& command,
                             const json::Json& args);

// Required readers of the call's arguments; each fails with "{key} is required".
[[nodiscard]] std::expected<std::string, std::string> text(const json::Json& args, std::string_view key);
[[nodiscard]] std::expected<uint64_t, std::string> number(const json::Json& args, std::string_view key);
[[nodiscard]] std::expected<std::vector<std::string>, std::string> strings(const json::Json& args,
                                                                           std::string_view key);

// This machine's author name and email for the library repository at `folder`.
[[nodiscard]] std::expected<std::pair<std::string, std::string>, std::string> identity(const commands::Context& app,
                                                                                       const std::string& folder);

}  // namespace fleet::remote
