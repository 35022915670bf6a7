// Status lists of a large tree read side by side, one part each.
#include <future>
#include <thread>

#include "diagnostics/diagnostics.hpp"
#include "git/core/repo.hpp"
#include "git/status/status.hpp"
#include "git/status/status_count.hpp"
#include "git/core/status_list.hpp"

namespace git {

namespace counting {

// The other parts run on threads that open their own handle and read the
// index while this thread works out the split.
std::expected<uint64_t, std::string> count_in_parts(git_repository* repo, std::string_view path, size_t parts) {
  using Paths = std::optional<std::vector<std::string>>;
  struct Worker {
    std::promise<Paths> paths;
    std::expected<uint64_t, std::string> result = std::unexpected(std::string("the status read failed unexpectedly"));
    std::jthread thread;
  };
  std::vector<Worker> workers(parts - 1);
  std::string where(path);
  auto release = [&](const Paths& p) {
    for (auto& w : workers) {
      try {
        w.paths.set_value(p);
      } catch (const std::future_error&) {
        // already given
      }
    }
  };
  // However this ends, no worker is left waiting for its paths (the workers
  // join when they go, after this).
  struct Release {
    decltype(release)& free_all;
    ~Release() { free_all(std::nullopt); }
  } release_on_exit{release};

  try {
    for (auto& w : workers) {
      w.thread = diagnostics::spawn([&w, where, future = w.paths.get_future()]() mutable {
        auto own = open_repo(where);
        if (own) {
          git_index* warm = nullptr;
          if (git_repository_index(&warm, own->get()) == 0) git_index_free(warm);
        }
        Paths mine = future.get();
        if (!mine || mine->empty()) {
          w.result = 0;
          return;
        }
        if (!own) {
          w.result = std::unexpected(own.error());
          return;
        }
        w.result = count_uncommitted(own->get(), &*mine);
      });
    }
  } catch (const std::system_error& e) {
    diagnostics::warn(kLog, "reading the status in one part: {}", e.what());
    release(std::nullopt);
    return count_uncommitted(repo);
  }

  auto groups = split_tree(repo, parts);
  if (!groups) {
    release(std::nullopt);
    return count_uncommitted(repo);
  }
  for (size_t i = 1; i < parts; ++i) workers[i - 1].paths.set_value(std::move((*groups)[i]));
  auto first = count_uncommitted(repo, &(*groups)[0]);
  for (auto& w : workers)
    if (w.thread.joinable()) w.thread.join();
  if (!first) return first;
  uint64_t total = *first;
  for (auto& w : workers) {
    if (!w.result) return w.result;
    total += *w.result;
  }
  return total;
}

}  // namespace counting

std::expected<uint64_t, std::string> changed_count_in_parts(git_repository* repo, std::string_view path, size_t parts) {
  if (git_repository_is_bare(repo)) return 0;
  if (parts < 2) return count_uncommitted(repo);
  return counting::count_in_parts(repo, path, parts);
}

}  // namespace git
