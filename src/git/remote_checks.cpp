#include "git/remote_checks.hpp"

// Placeholder storage until the stored form lands: no file is read or written.
namespace git {

std::expected<RemoteChecks, std::string> RemoteChecks::load(const std::filesystem::path&) { return RemoteChecks{}; }
std::expected<void, std::string> RemoteChecks::save(const std::filesystem::path&) const { return {}; }

}  // namespace git
