#pragma once
// Moving LFS objects between the local store and an endpoint: the Git LFS
// batch API with "basic" transfers over HTTP(S), or a copy between two stores
// on this machine; and the HTTP client of one endpoint that the locks API
// shares, with its sign-in answer.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lfs/endpoint.hpp"
#include "lfs/transfer/http.hpp"
#include "lfs/transfer/report.hpp"
#include "lfs/ssh/sign_in.hpp"

namespace lfs::transfer {

inline constexpr std::string_view kLfsJson = "application/vnd.git-lfs+json";
inline constexpr size_t kBatchSize = 100;
inline constexpr size_t kAnswerLimit = size_t{10} << 20;
inline constexpr size_t kRefusalLimit = 65536;

enum class Operation { download, upload };
std::string_view name(Operation op);

struct Item {
  std::string path;  // a work-tree path naming the object, for messages
  std::string oid;
  uint64_t size = 0;
};

struct Moved {
  std::vector<std::string> missing;
  size_t moved = 0;
  bool operator==(const Moved&) const = default;
};

// The running tally of one HTTP transfer.
struct Done {
  std::vector<std::string> missing;
  size_t moved = 0;
  size_t files = 0;
  uint64_t bytes = 0;
  uint64_t total_bytes = 0;
  size_t total_files = 0;
  void report(Operation op, const Progress& progress) const;
};

class Client {
 public:
  Client(std::string base, std::optional<endpoint::SshRemote> ssh);

  // Signs in over SSH unless the endpoint needs none or the answer held for
  // this operation is still valid.
  [[nodiscard]] std::expected<void, std::string> sign_in(std::string_view operation, SignInSettings& settings);
  // The sign-in answer's href when it has one, else the base; trailing "/" removed.
  std::string href() const;
  // Adds the sign-in answer's headers, in its order.
  void sign(http::Request& request) const;
  // No sign-in answer is held.
  bool anonymous() const { return !auth_; }

  [[nodiscard]] std::expected<Moved, std::string> transfer(Operation op, std::optional<std::string> ref,
                                                           const std::vector<Item>& items,
                                                           const std::filesystem::path& root, SignInSettings& settings,
                                                           const Progress& progress);

 private:
  std::string base_;
  std::optional<endpoint::SshRemote> ssh_;
  std::optional<ssh::Auth> auth_;
  std::optional<std::string> auth_operation_;
};

// The one entry for transfers: a fresh client per call for a server, the
// store-to-store copy for a folder on this machine.
[[nodiscard]] std::expected<Moved, std::string> run(const endpoint::Endpoint& endpoint, Operation op,
                                                    std::optional<std::string> ref, const std::vector<Item>& items,
                                                    const std::filesystem::path& root, SignInSettings& settings,
                                                    const Progress& progress);

// The message for an answer outside 200 to 299.
std::string refusal(const http::Reply& answer, std::string_view subject, bool anonymous);

// "1 bytes", "1 KB", "1.5 MB", "1.0 GB".
std::string size(uint64_t n);

// The distinct objects in processing order (ascending oid; of one oid the smallest path).
std::vector<const Item*> unique(const std::vector<Item>& items);

}  // namespace lfs::transfer
