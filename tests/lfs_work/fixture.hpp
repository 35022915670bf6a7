#pragma once
// A repository made with git-lfs and a clone of it without LFS objects.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/lfs_server.hpp"
#include "support/support.hpp"

namespace lw {

namespace fs = std::filesystem;
using support::git_ok;

// The pointer text git-lfs writes for `content`.
inline std::string pointer_text(const std::string& content) {
  return "version https://git-lfs.github.com/spec/v1\noid sha256:" + support::sha256_hex(content) + "\nsize " +
         std::to_string(content.size()) + "\n";
}

// `upstream` tracks *.bin with git-lfs (its store holds a.bin, dir/b.bin and
// c.bin); `clone` was cloned without the LFS filter, so those stand as stubs.
struct LfsPair {
  support::TempDir tmp;
  fs::path upstream = tmp / "upstream";
  fs::path clone = tmp / "clone";
  const std::string a = "alpha content\n";
  const std::string b = "beta content\n";
  const std::string c = "gamma content\n";

  LfsPair() {
    support::init_repo(upstream, {{"plain.txt", "plain\n"}});
    git_ok(upstream, {"lfs", "install", "--local"});
    git_ok(upstream, {"lfs", "track", "*.bin"});
    support::write_file(upstream / "a.bin", a);
    support::write_file(upstream / "dir" / "b.bin", b);
    support::write_file(upstream / "c.bin", c);
    git_ok(upstream, {"add", "-A"});
    git_ok(upstream, {"commit", "-q", "-m", "LFS files"});
    git_ok(tmp.path(), {"clone", "-q", upstream.string(), clone.string()});
  }
  fs::path store_of(const fs::path& repo) const { return repo / ".git" / "lfs" / "objects"; }
  // Copies upstream's objects into the clone's store.
  void copy_objects() const {
    fs::create_directories(store_of(clone));
    fs::copy(store_of(upstream), store_of(clone), fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  }
};

}  // namespace lw
