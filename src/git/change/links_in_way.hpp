#pragma once
// A forced checkout of libgit2 writes through a link that stands where the
// tree it checks out has a file or a folder, into wherever the link points.
#include <expected>
#include <optional>
#include <string>

#include "git/core/handle.hpp"

namespace git {

// Replaces the links of the working folder (tracked, typechanged or
// untracked) at whose path `target`'s tree has a file or a folder: by an empty
// file for a file, which the forced checkout then overwrites, and by nothing
// for a folder. The caller has kept the work first.
[[nodiscard]] std::expected<void, std::string> clear_links_in_the_way(git_repository* repo, git_commit* target);

// libgit2's walk of the working folder does not see FIFOs, sockets and
// devices, so a checkout that writes a file where one stands opens it: on a
// FIFO it waits for a reader for ever, a device gets the file's bytes. Set on
// a checkout's options, this looks at each path the checkout is about to
// write, before it writes any, and removes what stands there (a forced
// checkout that throws the working file away anyway) or stops the checkout.
class SpecialsInTheWay {
 public:
  enum class Then { remove, refuse };
  // `what` names the operation in a refusal ("the checkout").
  SpecialsInTheWay(std::string workdir, Then then, std::string what = {});
  SpecialsInTheWay(const SpecialsInTheWay&) = delete;
  SpecialsInTheWay& operator=(const SpecialsInTheWay&) = delete;
  // Keeps a notify callback already set and calls it for its own flags.
  void watch(git_checkout_options& opts);
  // Why the checkout stopped, when this stopped it.
  const std::optional<std::string>& stopped() const { return stopped_; }

 private:
  static int notify(git_checkout_notify_t why, const char* path, const git_diff_file* baseline,
                    const git_diff_file* target, const git_diff_file* workdir, void* payload);
  std::string workdir_;
  Then then_;
  std::string what_;
  std::optional<std::string> stopped_;
  unsigned int chained_flags_ = 0;
  git_checkout_notify_cb chained_ = nullptr;
  void* chained_payload_ = nullptr;
};

}  // namespace git
