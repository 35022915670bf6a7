/*
 * Produces two read-only views of Git configuration. One joins the text files kept for an id under
 * the git-config folder, reading them from disk on each call and leaving out what can't be read as
 * text. The other opens a repository through libgit2, narrows its configuration to the local level
 * and copies the entries into owned strings. Failures of the second come back as text, while the
 * first has no error result.
 */
#include "gitconfig/views.hpp"

#include <fmt/format.h>
#include <git2.h>

#include "fsutil/fsutil.hpp"
#include "gitconfig/gitconfig.hpp"
#include "git/core/git_error.hpp"
#include "util/json/text.hpp"

namespace gitconfig {

namespace {

using ConfigIterator = git::Owned<git_config_iterator, git_config_iterator_free>;

}  // namespace

void to_json(json::Json& j, const OwnEntry& e) {
  j = json::Json::object();
  j["key"] = e.key;
  j["value"] = e.value;
  j["included"] = e.included;
}

std::string generated(const std::filesystem::path& data_dir, const std::optional<std::string>& repo_id) {
  const std::string id = repo_id.value_or("tavrin");
  const auto folder = data_dir / "git-config";
  std::string out;
  for (const char* suffix : {"gitconfig", "over.gitconfig", "ignore", "attributes"}) {
    const auto path = folder / fmt::format("{}.{}", id, suffix);
    auto bytes = fsutil::read_regular(path, kMaxTextFile);
    // A file that can't be read or isn't UTF-8 is dropped together with its header, so the others
    // still show.
    if (!bytes || !util::valid_utf8(*bytes)) continue;
    out += fmt::format("# {}\n{}\n\n", util::lossy_utf8(path), util::trim_end(*bytes));
  }
  return std::string(util::trim_end(out));
}

std::expected<std::vector<OwnEntry>, std::string> own_config(const std::filesystem::path& folder) {
  git::git_init();
  const auto fail_open = [&](const std::string& why) {
    return std::unexpected(fmt::format("could not open {}: {}", util::quoted(folder), why));
  };
  if (util::has_nul(folder.native())) return fail_open("path contains a NUL byte");
  // libgit2's own message, without the class and code.
  auto repo = git::open_exact(folder);
  if (!repo) return fail_open(git::git_message());

  git_config* cfg_raw = nullptr;
  if (git_repository_config(&cfg_raw, repo->get()) < 0) return std::unexpected(git::git_message());
  git::Config cfg(cfg_raw);
  git_config* local_raw = nullptr;
  // A repository's configuration combines several levels, such as system and global; opening the
  // local one alone keeps those out of the result.
  if (git_config_open_level(&local_raw, cfg.get(), GIT_CONFIG_LEVEL_LOCAL) < 0)
    return std::unexpected(git::git_message());
  git::Config local(local_raw);
  git_config_iterator* it_raw = nullptr;
  if (git_config_iterator_new(&it_raw, local.get()) < 0) return std::unexpected(git::git_message());
  // Declared after the configuration it walks and so destroyed before it, as locals go in reverse
  // order.
  ConfigIterator it(it_raw);

  std::vector<OwnEntry> out;
  git_config_entry* entry = nullptr;
  while (git_config_next(&entry, it.get()) == 0) {
    // libgit2 gives a null value for a key written without "=", and a std::string can't be built
    // from null.
    if (!entry->name || !entry->value || !util::valid_utf8(entry->name) || !util::valid_utf8(entry->value)) continue;
    // The text is copied because libgit2 owns the entry, which is valid only until the iterator
    // moves on.
    out.push_back(OwnEntry{entry->name, entry->value, entry->include_depth != 0});
  }
  return out;
}

}  // namespace gitconfig
