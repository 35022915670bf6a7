/*
 * Isolated gives each test two temporary folders, points libgit2 at the data folder before the
 * body runs, and turns a library value into generated files through refresh. The free functions
 * build what refresh takes and then open repositories and read values back. Settings changed after
 * a refresh have no effect until the next one.
 */
#pragma once
// A data folder isolated the way start-up does it, with helpers to make a
// library around real repositories and to read what libgit2 sees.
#include <git2.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "gitconfig/gitconfig.hpp"
#include "library/library.hpp"
#include "support/support.hpp"

namespace fixture {

inline const std::string kHeader = "# Written by Tavrin from its git settings; edits here are replaced.\n";

inline std::string read(const std::filesystem::path& p) { return support::read_file(p); }

inline library::RepoEntry repo_entry(std::string id, const std::filesystem::path& path,
                                     gitsettings::GitSettings git = {}) {
  library::RepoEntry e;
  e.id = std::move(id);
  e.profile_id = "p1";
  e.name = path.filename().string();
  e.path = path.string();
  e.git = std::move(git);
  return e;
}

// The braces fill GitSettings by position: values, then lists, then raw. Reordering those members
// would silently swap what values() and raw() set.
inline gitsettings::GitSettings values(std::map<std::string, std::string> v) { return {std::move(v), {}, {}}; }
inline gitsettings::GitSettings raw(std::map<std::string, std::string> r) { return {{}, {}, std::move(r)}; }

// A config value as the repository's configuration object reports it.
inline std::optional<std::string> config_of(git_repository* repo, const char* key) {
  git_config* raw = nullptr;
  EXPECT_EQ(git_repository_config(&raw, repo), 0);
  git::Config cfg(raw);
  git::Buf buf;
  // Any libgit2 error gives nullopt, not only a missing key.
  if (git_config_get_string_buf(&buf, cfg.get(), key) != 0) return std::nullopt;
  return std::string(buf.buf.ptr, buf.buf.size);
}

inline git::Repo open_ok(const std::filesystem::path& p) {
  auto r = git::open_exact(p);
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error());
  // A failed opening is recorded but does not stop the caller, which gets an empty Repo.
  return r ? std::move(*r) : git::Repo{};
}

class Isolated : public ::testing::Test {
 protected:
  void SetUp() override {
    auto d = gitconfig::isolate(data.path());
    ASSERT_TRUE(d.has_value()) << d.error();
  }
  git::NoAttachments no_attachments;

  void refresh(const library::Library& lib) {
    auto r = gitconfig::refresh(data.path(), lib);
    // A failed ASSERT leaves only this helper; the calling test carries on.
    ASSERT_TRUE(r.has_value()) << r.error();
  }
  std::filesystem::path config_dir() const { return data.path() / "git-config"; }

  support::TempDir data;
  support::TempDir work;
};

}  // namespace fixture
