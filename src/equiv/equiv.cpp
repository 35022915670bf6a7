#include "equiv/equiv.hpp"

#include <vector>

#include "util/json/text.hpp"

namespace equiv {

namespace {

constexpr std::string_view kSshCommand = "GIT_SSH_COMMAND=";
constexpr std::string_view kIdentitiesOnly = " -o IdentitiesOnly=yes";

bool bare_char(unsigned char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("-_./:=@+,%^~").find(static_cast<char>(c)) != std::string_view::npos;
}

}  // namespace

void to_json(json::Json& j, const Done& d) {
  j = json::Json::object();
  j["message"] = d.message;
  j["commands"] = d.commands;
}

std::expected<json::Json, std::string> answer(const std::expected<Done, std::string>& result) {
  if (!result) return std::unexpected(result.error());
  return json::Json(*result);
}

std::string quote(std::string_view arg) {
  bool bare = !arg.empty();
  for (char ch : arg)
    if (!bare_char(static_cast<unsigned char>(ch))) {
      bare = false;
      break;
    }
  if (bare) return std::string(arg);
  std::string out;
  out.reserve(arg.size() + 2);
  out += '\'';
  for (char c : arg) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  out += '\'';
  return out;
}

std::string git(const std::vector<std::string>& args) {
  std::string out = "git";
  for (const auto& a : args) {
    out += ' ';
    out += quote(a);
  }
  return out;
}

std::string git_as(std::string_view name, std::string_view email, const std::vector<std::string>& args) {
  std::vector<std::string> all;
  all.reserve(args.size() + 4);
  all.emplace_back("-c");
  all.push_back("user.name=" + std::string(name));
  all.emplace_back("-c");
  all.push_back("user.email=" + std::string(email));
  all.insert(all.end(), args.begin(), args.end());
  return git(all);
}

std::string git_paths(const std::vector<std::string>& args, const std::vector<std::string>& paths) {
  std::vector<std::string> all(args);
  all.emplace_back("--");
  all.insert(all.end(), paths.begin(), paths.end());
  return git(all);
}

std::string ssh_prefix(const std::optional<std::filesystem::path>& key_path, bool use_agent) {
  if (use_agent || !key_path) return {};
  std::string key = util::lossy_utf8(*key_path);
  for (char& c : key)
    if (c == '\\') c = '/';
  std::string inner = "ssh -i " + quote(key) + " -o IdentitiesOnly=yes";
  return std::string(kSshCommand) + quote(inner) + " ";
}

std::string redact_keys(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::string_view rest = text;
  for (;;) {
    size_t at = rest.find(kSshCommand);
    if (at == std::string_view::npos) break;
    size_t end = rest.find(kIdentitiesOnly, at);
    if (end == std::string_view::npos) break;
    out.append(rest.substr(0, at));
    out.append(kSshCommand);
    out.append("'ssh -i [redacted]");
    rest = rest.substr(end);
  }
  out.append(rest);
  return out;
}

void redact_keys_in(json::Json& value) {
  json::for_each_string(value, [](std::string& s) {
    if (s.find(kSshCommand) != std::string::npos) s = redact_keys(s);
  });
}

namespace {

// No ".": a URL glued to a configuration key ("url.https://…") keeps its own scheme.
bool scheme_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-';
}

// http and https carry tokens where a user name would stand: their whole user part goes.
bool web_scheme(std::string_view scheme) {
  std::string lower;
  for (char c : scheme) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return lower == "http" || lower == "https";
}

}  // namespace

std::string redact_credentials(std::string_view text) {
  std::string out;
  size_t i = 0;
  while (true) {
    size_t scheme_end = text.find("://", i);
    if (scheme_end == std::string_view::npos) break;
    size_t scheme_start = scheme_end;
    while (scheme_start > i && scheme_char(text[scheme_start - 1])) --scheme_start;
    const std::string_view scheme = text.substr(scheme_start, scheme_end - scheme_start);
    const size_t start = scheme_end + 3;
    // The authority ends where a path, query or fragment begins, or where the
    // URL itself ends in the surrounding text.
    const size_t slash = text.find_first_of("/?# \t\r\n'\"", start);
    const std::string_view authority =
        text.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    out.append(text.substr(i, start - i));
    i = start;
    const size_t at = authority.rfind('@');
    if (at == std::string_view::npos) continue;
    const std::string_view user = authority.substr(0, at);
    if (web_scheme(scheme)) {
      out += "[redacted]";
    } else {
      // A login name is no secret (and a line without it no longer works); a password is.
      const size_t colon = user.find(':');
      out.append(user.substr(0, colon));
      if (colon != std::string_view::npos) out += ":[redacted]";
    }
    i = start + at;
  }
  out.append(text.substr(i));
  return out;
}

}  // namespace equiv
