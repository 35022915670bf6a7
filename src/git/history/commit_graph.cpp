/*
 * Finds a repository's commit-graph and, where libgit2 cannot read it as it stands, attaches a
 * readable copy to the object database. attach tries the single file, then the split chain, then
 * the kept graph, moving on only when nothing was found. single_file and chain fill a Source: its
 * identity names the cache folder, and its derive makes the bytes only when no cached copy opens.
 * build_mutex covers building, writing and pruning, while cache_mutex guards only the folder path.
 * attach_commit_graph is the way in and turns exceptions into GraphUse::failed.
 */
#include "git/history/commit_graph.hpp"

#include <fcntl.h>
#include <git2/sys/commit_graph.h>
#include <git2/sys/errors.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <mutex>
#include <optional>

#include <fmt/format.h>

#include "datadir/datadir.hpp"
#include "diagnostics/diagnostics.hpp"
#include "fsutil/fsutil.hpp"
#include "git/history/kept_graph.hpp"
#include "util/json/text.hpp"

namespace git {

namespace fs = std::filesystem;
using namespace graph_file;

namespace {

constexpr std::string_view kLog = "commit_graph";

// Applies to the single file and to each layer of a chain, not to the sum of the layers.
constexpr uint64_t kMaxSource = uint64_t{1} << 30;
// The chain names its layers, 41 bytes a line.
constexpr uint64_t kMaxChain = uint64_t{1} << 20;

using Fail = std::unexpected<std::string>;

std::mutex cache_mutex;
fs::path cache_folder;
// One build at a time: two walks of one repository would otherwise race on the same temporary file.
std::mutex build_mutex;

// Where the graph comes from: what identifies it, and how to make the copy.
struct Source {
  // Part of the cache key: it has to change whenever the graph does, or an outdated copy would be
  // attached.
  std::string identity;
  // Runs after the function that set it has returned, so the closure must own whatever it reads.
  std::function<std::expected<std::string, std::string>()> derive;
};

// Only none lets attach look in the next place; failed ends the search, so a damaged graph is not
// replaced by another one.
enum class Found { none, native, source, failed };

// The repository's single file: native when libgit2 knows all of its chunks.
Found single_file(const fs::path& path, Source& src) {
  // Without blocking: a FIFO in its place must not hold the read.
  auto opened = fsutil::MappedFile::open(path);
  if (!opened) {
    if (opened.error().missing()) return Found::none;
    if (opened.error().refused())
      diagnostics::debug(kLog, "{} is not a readable file", util::quoted(path.string()));
    else
      diagnostics::debug(kLog, "cannot open {}: {}", util::quoted(path.string()), opened.error().text);
    return Found::failed;
  }
  auto map = std::make_shared<const fsutil::MappedFile>(std::move(*opened));
  const struct stat& st = map->status();
  const std::string_view bytes = map->bytes();
  uint64_t size = bytes.size();
  // Only the header and chunk table are checked here. The checksum over the whole file is left to
  // derive, so a cache hit does not pay for it.
  auto table = read_table(bytes.substr(0, std::min<uint64_t>(size, kMaxTableLen)), size);
  if (!table) {
    diagnostics::debug(kLog, "{} is not used: {}", util::quoted(path.string()), table.error());
    return Found::failed;
  }
  // A file that names base graphs is a layer, never native; derive_commit_graph refuses it later.
  if (table->bases == 0 &&
      std::all_of(table->chunks.begin(), table->chunks.end(), [](const Chunk& c) { return known_to_libgit2(c.id); }))
    return Found::native;
  if (size > kMaxSource) {
    diagnostics::debug(kLog, "{} is too large to copy", util::quoted(path.string()));
    return Found::failed;
  }
  // The stored checksum is included, so a file rewritten with other content but the same size and
  // time still gets a new key. read_table has refused files shorter than a checksum, so the
  // subtraction cannot wrap.
  src.identity = fmt::format("file\n{}:{}:{}:{}.{:09}\n{}", st.st_dev, st.st_ino, size, st.st_mtim.tv_sec,
                             st.st_mtim.tv_nsec, util::hex(bytes.substr(size - kHashLen)));
  // Sharing the mapping keeps the bytes available after this function returns, and derive reads
  // the same opened file that identity describes.
  src.derive = [map]() -> std::expected<std::string, std::string> { return derive_commit_graph(map->bytes()); };
  return Found::source;
}

// A split graph: the chain file names its layers, each named by its own checksum.
Found chain(const fs::path& folder, Source& src) {
  auto text = fsutil::read_regular(folder / "commit-graph-chain", kMaxChain);
  if (!text) {
    if (text.error().missing()) return Found::none;
    diagnostics::debug(kLog, "cannot read the commit-graph chain: {}", text.error().text);
    return Found::failed;
  }
  std::vector<std::string> names;
  std::string_view rest = *text;
  while (!rest.empty()) {
    size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
    // Names become part of a file name below, and this check leaves no room for path separators. A
    // blank line fails it as well and refuses the whole chain; a missing final newline does not.
    if (!is_hash_hex(line)) {
      diagnostics::debug(kLog, "the commit-graph chain is not used: a line is not a layer name");
      return Found::failed;
    }
    names.emplace_back(line);
  }
  // An empty chain file counts as no graph, so attach can still fall back to the kept one.
  if (names.empty()) return Found::none;
  // Layers are named by their checksums, so the chain's text alone identifies the whole graph.
  src.identity = "chain\n" + *text;
  src.derive = [folder, names]() -> std::expected<std::string, std::string> {
    std::vector<fsutil::MappedFile> maps;
    std::vector<std::string_view> layers;
    for (const auto& name : names) {
      auto map = fsutil::MappedFile::open(folder / ("graph-" + name + ".graph"));
      if (!map) return Fail(fmt::format("layer {}: {}", name, map.error().text));
      if (map->size() > kMaxSource) return Fail(fmt::format("layer {}: too large to copy", name));
      const std::string_view bytes = map->bytes();
      // This compares only the stored checksum with the name; read_graph later checks that
      // checksum against the layer's content.
      if (bytes.size() < kHashLen || util::hex(bytes.substr(bytes.size() - kHashLen)) != name)
        return Fail(fmt::format("layer {} does not match its name", name));
      layers.push_back(bytes);
      // layers holds only views, so the mappings must be kept until the merge has finished.
      maps.push_back(std::move(*map));
    }
    return merge_commit_graph_layers(layers);
  };
  return Found::source;
}

// Opens a cached copy; `objects` is the folder whose info/commit-graph it is.
git_commit_graph* open_cached(const fs::path& objects) {
  std::error_code ec;
  // A missing copy is the ordinary cache miss; testing for it first keeps it out of the log.
  if (!fs::is_regular_file(objects / "info" / "commit-graph", ec)) return nullptr;
  git_commit_graph* graph = nullptr;
  if (git_commit_graph_open(&graph, objects.c_str()) != 0) {
    const git_error* e = git_error_last();
    diagnostics::debug(kLog, "cached copy {} refused: {}", util::quoted(objects.string()),
                       e && e->message ? e->message : "unknown error");
    git_error_clear();
    return nullptr;
  }
  return graph;
}

// Takes over graph: on success it belongs to the object database, on failure it is freed here, so
// callers must not touch it again. The git_odb_free call drops only the reference obtained in this
// function, not the repository's own.
GraphUse attach_graph(git_repository* repo, git_commit_graph* graph) {
  git_odb* odb = nullptr;
  if (git_repository_odb(&odb, repo) != 0) {
    git_commit_graph_free(graph);
    git_error_clear();
    return GraphUse::failed;
  }
  int rc = git_odb_set_commit_graph(odb, graph);
  git_odb_free(odb);
  if (rc != 0) {
    git_commit_graph_free(graph);
    git_error_clear();
    return GraphUse::failed;
  }
  return GraphUse::attached;
}

// Removes the copies of older sources of the same repository.
void prune(const fs::path& cache, std::string_view prefix, const fs::path& keep) {
  std::error_code ec;
  for (fs::directory_iterator it(cache, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    // The prefix comes from the repository's path, so copies for other repositories stay. A folder
    // that cannot be removed is left for the next build to try again.
    if (name.starts_with(prefix) && it->path() != keep) {
      std::error_code rm;
      fs::remove_all(it->path(), rm);
    }
  }
}

GraphUse attach(git_repository* repo) {
  fs::path cache = commit_graph_cache();
  if (cache.empty()) return GraphUse::off;
  const fs::path commondir = commondir_of(repo);
  if (commondir.empty()) return GraphUse::failed;
  fs::path info = commondir / "objects" / "info";

  Source src;
  Found found = single_file(info / "commit-graph", src);
  if (found == Found::none) found = chain(info / "commit-graphs", src);
  if (found == Found::native) return GraphUse::native;
  if (found == Found::failed) return GraphUse::failed;

  // A graph records every parent; a shallow or grafted repository hides some of them.
  std::error_code ec;
  const bool cut = git_repository_is_shallow(repo) != 0 || fs::exists(commondir / "info" / "grafts", ec);
  git_error_clear();
  if (found == Found::none) {
    // Without a graph of its own, the one Tavrin keeps for it (written in the
    // background after a log read) serves the walks: commits it does not
    // hold yet are read from their objects.
    const fs::path kept = kept_graph_info(commondir);
    if (cut || kept.empty()) return GraphUse::none;
    // open_cached expects the folder that contains info, hence the parent path.
    if (git_commit_graph* g = open_cached(kept.parent_path())) return attach_graph(repo, g);
    git_error_clear();
    return GraphUse::none;
  }
  if (cut) return GraphUse::skipped;

  auto repo_hash = sha1(commondir.string());
  auto key = sha1(commondir.string() + "\n" + src.identity);
  if (!repo_hash || !key) return GraphUse::failed;
  // A folder name is 16 hex digits for the repository, a dash and 40 for the key, 57 characters in
  // all. The shared prefix is how prune recognises older copies of this repository.
  std::string prefix = util::hex(*repo_hash).substr(0, 16) + "-";
  fs::path objects = cache / (prefix + util::hex(*key));

  if (git_commit_graph* g = open_cached(objects)) return attach_graph(repo, g);
  std::lock_guard lock(build_mutex);
  // The look before the lock spares cache hits from waiting for a build. This second look finds
  // the copy another thread may have finished while this one waited.
  if (git_commit_graph* g = open_cached(objects)) return attach_graph(repo, g);
  auto bytes = src.derive();
  if (!bytes) {
    diagnostics::debug(kLog, "the commit-graph of {} is not used: {}", util::quoted(commondir.string()), bytes.error());
    return GraphUse::failed;
  }
  if (auto r = datadir::create_dir_all(objects / "info", 0700); !r) {
    diagnostics::debug(kLog, "cannot make the commit-graph cache: {}", r.error());
    return GraphUse::failed;
  }
  // Other threads look for the copy without the lock, so the file must appear complete or not at
  // all.
  if (auto r = fsutil::atomic_write_bytes(objects / "info" / "commit-graph", *bytes); !r) {
    diagnostics::debug(kLog, "cannot write the commit-graph copy: {}", r.error());
    return GraphUse::failed;
  }
  // Pruning comes after the write, so a failed build leaves the earlier copies in place.
  prune(cache, prefix, objects);
  if (git_commit_graph* g = open_cached(objects)) return attach_graph(repo, g);
  return GraphUse::failed;
}

}  // namespace

void set_commit_graph_cache(const fs::path& folder) {
  std::lock_guard lock(cache_mutex);
  cache_folder = folder;
}

fs::path commit_graph_cache() {
  std::lock_guard lock(cache_mutex);
  return cache_folder;
}

std::string_view use_text(GraphUse use) {
  switch (use) {
    case GraphUse::off: return "off";
    case GraphUse::none: return "none";
    case GraphUse::native: return "native";
    case GraphUse::skipped: return "skipped";
    case GraphUse::attached: return "attached";
    case GraphUse::failed: return "failed";
  }
  return "failed";
}

// The function is noexcept, so an exception that got past these handlers, such as a failed
// allocation, would end the process.
GraphUse attach_commit_graph(git_repository* repo) noexcept {
  if (!repo) return GraphUse::failed;
  try {
    return attach(repo);
  } catch (const std::exception& e) {
    diagnostics::debug(kLog, "commit-graph not attached: {}", e.what());
  } catch (...) {
    diagnostics::debug(kLog, "commit-graph not attached");
  }
  return GraphUse::failed;
}

fs::path commondir_of(git_repository* repo) {
  const char* common = git_repository_commondir(repo);
  if (!common || !*common) return {};
  fs::path dir = fs::path(common).lexically_normal();
  // Normalising "/r/.git/" keeps the final slash, which leaves an empty filename; the parent path
  // is then "/r/.git". Cache keys hash this text, so both spellings must come out the same.
  if (!dir.has_filename()) dir = dir.parent_path();
  return dir;
}

}  // namespace git
