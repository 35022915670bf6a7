/*
 * Finds the LFS pointers in HEAD's tree, tells which of them still stand on disk as pointer text,
 * and puts the stored content in their place. Checking out, pulling and reporting the state all
 * start from checked_out, which pairs the work tree with the tree's listing, and all judge files
 * on disk through is_stub. Pulling downloads what the store lacks, leaves the replacing to
 * checkout_local, and learns the outcome by counting stubs again. Listings are kept in one cache
 * for the whole process, under a mutex.
 */
#include "lfs/actions/work_tree.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <unordered_map>

#include "fsutil/fsutil.hpp"
#include "git/core/index_lock.hpp"
#include "git/core/handle.hpp"
#include "git/core/repo.hpp"
#include "lfs/endpoint.hpp"
#include "lfs/files.hpp"
#include "lfs/actions/lock_action.hpp"
#include "lfs/store/store.hpp"
#include "lfs/transfer/transfer.hpp"
#include "util/json/text.hpp"

namespace lfs {

namespace {

using pointer::kPointerLimit;
constexpr size_t kSeenLimit = 64;

// Payload for visit. The object database is opened once and shared by the whole walk instead of
// once per blob.
struct Listing {
  git_repository* repo;
  git_odb* odb;
  std::vector<LfsFile>* out;
};

// Returns 0 in every case, so an entry that is no pointer, or has a name that isn't UTF-8, is
// passed over without ending the walk. Submodules are commit entries, not blobs, and drop out at
// the first test.
int visit(const char* root, const git_tree_entry* entry, void* payload) {
  auto* l = static_cast<Listing*>(payload);
  if (git_tree_entry_type(entry) != GIT_OBJECT_BLOB) return 0;
  const git_oid* id = git_tree_entry_id(entry);
  auto p = pointer::in_blob(l->repo, l->odb, *id);
  const char* name = git_tree_entry_name(entry);
  if (!p || !name || !util::valid_utf8(name)) return 0;
  l->out->push_back(LfsFile{std::string(root ? root : "") + name, std::move(*p), *id});
  return 0;
}

// Peeling gives a new object that the returned handle takes over, so it isn't freed here. A branch
// without commits gives nothing.
std::optional<git::Commit> head_commit(git_repository* repo) {
  git_reference* raw = nullptr;
  if (git_repository_head(&raw, repo) != 0) return std::nullopt;
  git::Reference head(raw);
  git_object* obj = nullptr;
  if (git_reference_peel(&obj, head.get(), GIT_OBJECT_COMMIT) != 0) return std::nullopt;
  return git::Commit(reinterpret_cast<git_commit*>(obj));
}

// Together with the process id, this keeps temporary names apart between threads and between
// processes.
std::atomic<uint64_t> beside_next{0};

// Puts the object's content where the stub is without ever leaving a
// half-written file there: written beside it, then moved over it. The new
// file keeps the stub's mode, writable by its owner, and gets `mtime`.
bool replace_stub(const std::filesystem::path& store_root, const LfsFile& f, const std::filesystem::path& file,
                  const struct timespec& mtime) {
  struct stat st {};
  // lstat doesn't follow links, so a link standing at the path is refused rather than replaced.
  if (::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  // The temporary file has to be in the same directory: rename replaces a file in one step only
  // within one file system.
  const auto beside = file.parent_path() / ("." + file.filename().string() + ".tavrin-" + std::to_string(::getpid()) +
                                            "-" + std::to_string(beside_next++) + ".tmp");
  auto written = store::smudge(store_root, f.pointer, beside);
  bool placed = written.has_value();
  if (placed) {
    // The owner's write bit is added only when nobody may write: 0444 becomes 0644, while 0755
    // stays as it is. A lockable file can thus end up writable here, which is why pull runs
    // apply_lockable afterwards.
    const mode_t mode = (st.st_mode & 07777) | ((st.st_mode & 0222) ? 0 : S_IWUSR);
    ::chmod(beside.c_str(), mode);
    // UTIME_OMIT leaves the access time alone. Mode and time are set before the rename, so the
    // file never appears under its real name without them.
    const struct timespec times[2] = {{0, UTIME_OMIT}, mtime};
    ::utimensat(AT_FDCWD, beside.c_str(), times, 0);
    placed = ::rename(beside.c_str(), file.c_str()) == 0;
  }
  if (!placed) ::unlink(beside.c_str());
  return placed;
}

// Reads the disk anew on each call, so the same listing can be counted before and after a
// checkout. A deleted file is no stub.
uint64_t count_stubs(const CheckedOut& c) {
  uint64_t n = 0;
  for (const auto& f : *c.files)
    if (is_stub(c.workdir, f)) ++n;
  return n;
}

}  // namespace

// A tree id stands for fixed content, so a kept listing never goes stale. The mutex is released
// during the walk; two threads may then list the same tree at once, and the later result simply
// replaces an equal one.
LfsFiles ListedTrees::files(git_repository* repo, const git_tree* tree) {
  const std::string key = git::oid_hex(*git_tree_id(tree));
  {
    std::lock_guard l(m_);
    if (auto it = seen_.find(key); it != seen_.end()) return it->second;
  }
  auto list = std::make_shared<std::vector<LfsFile>>();
  git_odb* odb_raw = nullptr;
  if (git_repository_odb(&odb_raw, repo) == 0) {
    git::Owned<git_odb, git_odb_free> odb(odb_raw);
    Listing listing{repo, odb.get(), list.get()};
    git_tree_walk(tree, GIT_TREEWALK_PRE, visit, &listing);
  }
  LfsFiles shared = std::move(list);
  std::lock_guard l(m_);
  // Emptying the map doesn't disturb callers still holding a list, since each shares ownership of
  // it.
  if (seen_.size() >= kSeenLimit) seen_.clear();
  seen_.insert_or_assign(key, shared);
  return shared;
}

LfsFiles lfs_files(git_repository* repo, const git_tree* tree) {
  static ListedTrees trees;
  return trees.files(repo, tree);
}

// Compares whole words, not substrings: "*.psd filter=lfs -text" matches, "*.psd filter=lfsx" and
// "# filter=lfs" don't. A carriage return counts as blank, so CRLF files work too.
bool marks_lfs(std::string_view text) {
  size_t at = 0;
  while (at <= text.size()) {
    size_t end = text.find('\n', at);
    std::string_view line = text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
    // Without a further newline the position moves one past the size, which ends the loop. For "a"
    // (size 1) it becomes 2, and 2 <= 1 fails.
    at = end == std::string_view::npos ? text.size() + 1 : end + 1;
    auto blank = [](char ch) { return ch == ' ' || ch == '\t' || ch == '\r' || ch == '\f' || ch == '\v'; };
    size_t i = 0;
    while (i < line.size() && blank(line[i])) ++i;
    if (i == line.size() || line[i] == '#') continue;
    while (i < line.size()) {
      size_t start = i;
      while (i < line.size() && !blank(line[i])) ++i;
      if (line.substr(start, i - start) == "filter=lfs") return true;
      while (i < line.size() && blank(line[i])) ++i;
    }
  }
  return false;
}

bool is_stub(const std::filesystem::path& workdir, const LfsFile& file) {
  const auto at = workdir / file.path;
  struct stat st {};
  // The size is checked first so that real content, often large, is never read just to find out
  // that it isn't a pointer.
  if (::lstat(at.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) > kPointerLimit)
    return false;
  auto text = fsutil::read_regular(at, kPointerLimit);
  if (!text) return false;
  auto p = pointer::Pointer::parse(*text);
  // A valid pointer to another object isn't a stub of this file: somebody changed it, and
  // replacing it would lose that change.
  return p && *p == file.pointer;
}

std::optional<CheckedOut> checked_out(git_repository* repo) {
  const char* wd = git_repository_workdir(repo);
  if (!wd) return std::nullopt;
  auto commit = head_commit(repo);
  if (!commit) return std::nullopt;
  // Asked before the tree is listed, as listing looks into the blobs. A repository that doesn't
  // use LFS stops here.
  if (!attributes_say(repo, *git_commit_id(commit->get()), marks_lfs)) return std::nullopt;
  git_tree* raw = nullptr;
  if (git_commit_tree(&raw, commit->get()) != 0) return std::nullopt;
  git::Tree tree(raw);
  return CheckedOut{std::filesystem::path(wd), lfs_files(repo, tree.get())};
}

std::optional<std::string> checkout_local(const std::string& repo_path) {
  auto repo = git::open_repo(repo_path);
  if (!repo) return std::nullopt;
  return checkout_local(repo->get());
}

// Picks the files first and takes the index lock only if there is something to replace. One file
// that can't be replaced is skipped and the rest go on.
std::optional<std::string> checkout_local(git_repository* repo) {
  auto c = checked_out(repo);
  if (!c) return std::nullopt;
  const auto root = store::root(repo);

  // The pointers lead into the list held by `c`, which must outlive them.
  std::vector<const LfsFile*> chosen;
  for (const auto& f : *c->files) {
    // Never along a link, nor into ".", ".." or ".git": such entries are left alone.
    if (!fsutil::plain_inside(c->workdir, f.path)) continue;
    if (is_stub(c->workdir, f) && store::has(root, f.pointer)) chosen.push_back(&f);
  }
  if (chosen.empty()) return std::nullopt;
  // Files and index together, or not at all while another program holds the index.
  auto lock = git::IndexLock::take(repo);
  if (!lock) return std::nullopt;

  git_index* index_raw = nullptr;
  if (git_repository_index(&index_raw, repo) != 0) return std::nullopt;
  git::Index index(index_raw);
  // The handle may be older than the index on disk: what is written starts from the file.
  if (git_index_read(index.get(), 1) != 0) return std::nullopt;
  // Two seconds back: the index written now must not see the files as racily clean.
  const auto then = std::chrono::system_clock::now() - std::chrono::seconds(2);
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(then.time_since_epoch()).count();
  // Splits nanoseconds into whole seconds and the rest: 1,700,000,000,500,000,000 becomes
  // 1,700,000,000 s and 500,000,000 ns.
  const struct timespec mtime { static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000) };

  size_t replaced = 0;
  for (const LfsFile* f : chosen) {
    if (!replace_stub(root, *f, c->workdir / f->path, mtime)) continue;
    ++replaced;
    // Stage 0 is the entry of a path without a merge conflict; a conflicted path has none and is
    // left alone.
    const git_index_entry* entry = git_index_get_bypath(index.get(), f->path.c_str(), 0);
    if (!entry || !git_oid_equal(&entry->id, &f->id)) continue;  // a staged change keeps its entry
    // The file's size and time no longer match the old entry. The new one keeps the pointer blob's
    // id and the mode, so the content in place doesn't show as a change.
    auto fresh = index_entry(c->workdir, f->path, f->id, entry->mode);
    if (fresh) git_index_add(index.get(), fresh->get());
  }
  git_index_write(index.get());
  (void)lock->finish();
  if (replaced == 0) return std::nullopt;
  return std::string("git lfs checkout");
}

std::expected<Got, std::string> pull(const std::string& repo_path, const std::string& remote, SignInSettings& settings,
                                     const Progress& progress) {
  auto repo = git::open_repo(repo_path);
  if (!repo) return std::unexpected(repo.error());
  return pull(repo->get(), remote, settings, progress);
}

// Counts every stub but requests only those the store lacks. With nothing lacking, the endpoint
// isn't even resolved, so a pull can finish offline.
std::expected<Got, std::string> pull(git_repository* repo, const std::string& remote, SignInSettings& settings,
                                     const Progress& progress) {
  std::vector<transfer::Item> items;
  uint64_t stubs = 0;
  std::optional<CheckedOut> c = checked_out(repo);
  if (!c) return Got{};
  const auto root = store::root(repo);
  for (const auto& f : *c->files) {
    if (!is_stub(c->workdir, f)) continue;
    ++stubs;
    if (!store::has(root, f.pointer)) items.push_back({f.path, f.pointer.oid, f.pointer.size});
  }
  if (!items.empty()) {
    auto endpoint = endpoint::resolve(repo, remote);
    if (!endpoint) return std::unexpected(endpoint.error());
    std::optional<std::string> ref;
    git_reference* raw = nullptr;
    if (git_repository_head(&raw, repo) == 0) {
      git::Reference head(raw);
      const char* name = git_reference_name(head.get());
      // With a detached HEAD the reference is HEAD itself, not a branch, and `ref` stays empty.
      if (git_reference_is_branch(head.get()) && name && util::valid_utf8(name)) ref = name;
    }
    auto moved = transfer::run(*endpoint, transfer::Operation::download, ref, items, root, settings, progress);
    if (!moved) return std::unexpected(moved.error());
  }
  checkout_local(repo);
  // Has to follow the checkout, which puts new files in place that their owner can write.
  apply_lockable(repo);
  const uint64_t left = count_stubs(*c);
  // With 5 stubs before and 2 after, the result is 3 got and 2 left. The comparison keeps the
  // unsigned difference from wrapping round if more stubs turn up in the meantime.
  return Got{stubs > left ? stubs - left : 0, left};
}

json::Json to_json(const LfsState& s) {
  json::Json j = json::Json::object();
  if (!s.used) {
    j["state"] = "not_used";
    return j;
  }
  j["state"] = "files";
  j["stubs"] = s.stubs;
  j["total"] = s.total;
  return j;
}

LfsState state(const std::string& repo_path) {
  auto repo = git::open_repo(repo_path);
  if (!repo) return {};
  return state(repo->get());
}

// The total is the length of the listing, so it also counts files missing from the work tree.
LfsState state(git_repository* repo) {
  auto c = checked_out(repo);
  if (!c) return {};
  return LfsState{true, count_stubs(*c), c->files->size()};
}

}  // namespace lfs
