#pragma once
// The Git command lines that would do what a changing operation did. They are
// text for the user to read and copy; nothing here is ever executed.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json/json.hpp"

namespace equiv {

// What a changing operation answers: sentences for the user and the lines.
struct Done {
  std::string message;
  std::vector<std::string> commands;
  bool operator==(const Done&) const = default;
};

void to_json(json::Json& j, const Done& d);

// The page's answer of a command that returns a Done: its compact JSON object,
// or the error text unchanged.
[[nodiscard]] std::expected<json::Json, std::string> answer(const std::expected<Done, std::string>& result);

// Bare when made only of ASCII letters, digits and -_./:=@+,%^~; otherwise in
// single quotes with each ' written as '\''. Also builds commands sent to SSH
// servers, so the rule must stay exactly this.
std::string quote(std::string_view arg);

// "git" and each argument quoted, separated by single spaces.
std::string git(const std::vector<std::string>& args);
// With the profile's identity as -c options first.
std::string git_as(std::string_view name, std::string_view email, const std::vector<std::string>& args);
// The arguments, "--" (always), then the paths.
std::string git_paths(const std::vector<std::string>& args, const std::vector<std::string>& paths);

// "GIT_SSH_COMMAND='ssh -i KEY -o IdentitiesOnly=yes' " for a key file; empty
// with the SSH agent or without a key.
std::string ssh_prefix(const std::optional<std::filesystem::path>& key_path, bool use_agent);

// Credentials inside every URL of a text: the whole user part of an http(s)
// URL ("https://[redacted]@host/..."), the password of any other
// ("ssh://git:[redacted]@host/..."); a login name alone stays.
std::string redact_credentials(std::string_view text);

// Hides the key path of every complete SSH prefix in a text.
std::string redact_keys(std::string_view text);
// The same for every string inside a JSON value, at any depth; keys stay.
void redact_keys_in(json::Json& value);

}  // namespace equiv
