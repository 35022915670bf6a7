/*
 * Answers the page's requests to fill the clipboard, open a path or show paths in the file
 * manager. A request passes from the name check to argument decoding, then each path is resolved
 * and compared with folders gathered afresh from the library, and only the resolved forms reach
 * the shell. Failures at any of these steps travel back as text through the same single reply.
 */
#include "lib/startup/facilities.hpp"

#include <fmt/format.h>

#include <system_error>

#include "lib/state/app_state.hpp"
#include "lib/shell/shell.hpp"
#include "util/json/text.hpp"
#include "worktrees/worktrees.hpp"

namespace lib {

namespace {

namespace fs = std::filesystem;
using commands::Args;
using commands::Key;
namespace arg = commands::arg;

// Component by component, so that "/repo-2" does not lie inside "/repo".
bool lies_in(const fs::path& p, const fs::path& folder) {
  auto f = folder.begin();
  auto i = p.begin();
  for (; f != folder.end(); ++f, ++i) {
    if (f->empty()) continue;  // a trailing separator
    // Running out of components in p means p is above the folder. For "/repo-2" against "/repo"
    // the roots match, then "repo-2" differs from "repo"; for "/repo/a" the folder's components
    // end first and the answer is true.
    if (i == p.end() || *i != *f) return false;
  }
  return true;
}

// A scheme before the first "/" ("https:", "fleet:", "file:") makes it an address.
bool looks_like_address(std::string_view s) {
  auto colon = s.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  auto slash = s.find('/');
  return slash == std::string_view::npos || colon < slash;
}

template <class A>
std::expected<A, std::string> decode(std::string_view name, const json::Node& args) {
  return A::decode(commands::ArgumentObject(std::string(name), args));
}

commands::Answer done(std::expected<void, std::string> r) {
  if (!r) return std::unexpected(r.error());
  return json::Json(nullptr);
}

commands::Answer facility(const commands::Context& ctx, std::string_view name, const json::Node& args) {
  if (!ctx.app) return std::unexpected(std::string("there is no window to do it from"));
  if (name == "write_clipboard") {
    auto a = decode<Args<Key<"text", arg::text>>>(name, args);
    if (!a) return std::unexpected(a.error());
    return done(ctx.app->write_clipboard(a->get<"text">()));
  }
  using OnePath = Args<Key<"path", arg::text>>;
  using Paths = Args<Key<"paths", arg::texts>>;
  std::vector<std::string> asked;
  if (name == "open_path") {
    auto a = decode<OnePath>(name, args);
    if (!a) return std::unexpected(a.error());
    asked.push_back(a->get<"path">());
  } else {
    auto a = decode<Paths>(name, args);
    if (!a) return std::unexpected(a.error());
    asked = a->get<"paths">();
    // An empty list would pass the loop below unchecked and reach the shell with nothing to show.
    if (asked.empty()) return std::unexpected(std::string("no path to show"));
  }
  if (!ctx.state) return std::unexpected(std::string("the application state is not ready"));
  const auto folders = library_folders(*ctx.state);
  // Every path is checked before anything is opened or shown.
  std::vector<std::string> resolved;
  for (const auto& p : asked) {
    auto ok = openable_path(p, folders);
    if (!ok) return std::unexpected(ok.error());
    // The shell gets the resolved path, not the text the page sent, so what is opened is the form
    // that was checked.
    resolved.push_back(ok->string());
  }
  // The open_path branch pushed exactly one path, so front() exists here.
  if (name == "open_path") return done(ctx.app->open_path(resolved.front()));
  return done(ctx.app->show_in_folder(resolved));
}

}  // namespace

std::expected<fs::path, std::string> openable_path(std::string_view path, std::span<const fs::path> folders) {
  if (util::has_nul(path)) return std::unexpected(std::string("a path holding a NUL byte is never opened"));
  if (looks_like_address(path))
    return std::unexpected(
        fmt::format("only files and folders of the library are opened, not an address: {}", util::quoted(path)));
  if (path.empty() || path.front() != '/')
    return std::unexpected(fmt::format("not an absolute path: {}", util::quoted(path)));
  std::error_code ec;
  // Resolving needs the path to exist and removes links and "..", so "/repo/../etc" is judged as
  // "/etc" and not by its spelling.
  fs::path real = fs::canonical(fs::path(path), ec);
  if (ec) return std::unexpected(fmt::format("{}: {}", util::quoted(path), util::os_error(ec)));
  for (const auto& folder : folders) {
    // The folder is resolved too; otherwise a repository recorded through a link would never match
    // the resolved path.
    fs::path root = fs::canonical(folder, ec);
    if (ec) continue;  // a repository whose folder is gone holds nothing
    if (lies_in(real, root)) return real;
  }
  return std::unexpected(fmt::format("{} lies in no repository of the library or its worktrees", util::quoted(path)));
}

std::vector<fs::path> library_folders(AppState& state) {
  std::vector<fs::path> out;
  {
    auto lib = state.library.lock();
    // Without the library the list stays empty, and openable_path then refuses every path.
    if (!lib) return out;
    for (const auto& r : (*lib)->repos) out.emplace_back(r.path);
  }
  // Read without the library's lock: listing worktrees opens repositories.
  const size_t repos = out.size();
  // The loop appends to the vector it reads, so it goes by index up to the count taken beforehand:
  // growth may move the elements, and added worktrees must not be listed in turn.
  for (size_t i = 0; i < repos; ++i) {
    auto listed = worktrees::list(out[i].native(), false);
    if (!listed) continue;
    for (const auto& w : *listed) out.emplace_back(w.path);
  }
  return out;
}

bool run_facility(const commands::Context& ctx, std::string_view name, const json::Node& args,
                  const commands::Reply& reply) {
  // These names must stay in step with facility(), which treats whatever is not write_clipboard or
  // open_path as show_in_folder.
  if (name != "write_clipboard" && name != "open_path" && name != "show_in_folder") return false;
  reply(facility(ctx, name, args));
  return true;
}

}  // namespace lib
