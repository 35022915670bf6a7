#include "support/sentinels.hpp"

#include <sodium.h>

#include <stdexcept>

namespace support {

namespace fs = std::filesystem;

namespace {

std::string sha256(const std::string& bytes) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  char hex[2 * crypto_hash_sha256_BYTES + 1];
  sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
  return hex;
}

}  // namespace

std::map<std::string, std::string> Sentinels::home_like() {
  return {{".ssh/id_ed25519", "-----BEGIN OPENSSH PRIVATE KEY-----\nnot a real key\n"},
          {".ssh/known_hosts", "example.com ssh-ed25519 AAAA\n"},
          {"Documents/notes.txt", "my notes\n"},
          {"Documents/deep/plan.txt", "plan\n"},
          {"top.txt", "at the top\n"}};
}

Sentinels::Sentinels(const std::map<std::string, std::string>& files) : Sentinels(fs::path(), files) {}

Sentinels::Sentinels(const fs::path& at, const std::map<std::string, std::string>& files)
    : root_(at.empty() ? dir_.path() : at) {
  fs::create_directories(root_);
  for (const auto& [rel, content] : files) write_file(root_ / rel, content);
  taken_ = checksums(root_);
  if (taken_.empty()) throw std::runtime_error("no sentinel files");
}

std::string Sentinels::changes() const {
  std::string out;
  const auto now = checksums(root_);
  for (const auto& [rel, sum] : taken_) {
    auto it = now.find(rel);
    if (it == now.end())
      out += "removed " + rel + "\n";
    else if (it->second != sum)
      out += "changed " + rel + "\n";
  }
  for (const auto& [rel, sum] : now)
    if (!taken_.contains(rel)) out += "added " + rel + "\n";
  return out;
}

std::map<std::string, std::string> checksums(const fs::path& root) {
  if (sodium_init() < 0) throw std::runtime_error("sodium_init failed");
  std::map<std::string, std::string> out;
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(root, ec))) return out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const auto rel = fs::relative(it->path(), root).string();
    const auto st = it->symlink_status();
    const auto mode = std::to_string(static_cast<unsigned>(st.permissions()));
    if (fs::is_symlink(st))
      out[rel] = "link " + sha256(fs::read_symlink(it->path()).string());
    else if (fs::is_directory(st))
      out[rel] = "folder " + mode;
    else if (fs::is_regular_file(st))
      out[rel] = "file " + mode + " " + sha256(read_file(it->path()));
    else
      out[rel] = "other " + mode;
  }
  return out;
}

}  // namespace support
