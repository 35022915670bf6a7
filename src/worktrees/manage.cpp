#include "worktrees/manage.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "fsutil/fsutil.hpp"
#include "git/core/handle.hpp"
#include "git/core/attach.hpp"
#include "git/core/git_error.hpp"
#include "util/json/text.hpp"
#include "worktrees/worktrees.hpp"

namespace worktrees {

namespace fs = std::filesystem;

namespace {

struct Opened {
  git::Repo main_repo;
  fs::path main;
};

// The requested repository's main working folder, opened; all further work happens there.
std::expected<Opened, std::string> open_main(std::string_view path) {
  git::git_init();
  auto repo = git::open_exact(fs::path(std::string(path)));
  if (!repo) return std::unexpected(fmt::format("could not open {}: {}", util::quoted(path), repo.error()));
  auto main = main_dir(repo->get());
  if (!main) return std::unexpected(main.error());
  auto main_repo = git::open_exact(*main);
  if (!main_repo) return std::unexpected(main_repo.error());
  return Opened{std::move(*main_repo), std::move(*main)};
}

std::string q(const fs::path& p, std::string_view base) {
  return equiv::quote(in_command(p, fs::path(std::string(base))));
}

bool worktrees_ignored(git_repository* main_repo) {
  int ignored = 0;
  return git_status_should_ignore(&ignored, main_repo, ".worktrees") == 0 && ignored;
}

// The rule is never read or written through a link: a committed .gitignore
// link would pull a file from elsewhere into the repository.
std::expected<void, std::string> rule_writable(const fs::path& main) {
  if (!fsutil::no_link_inside(main, ".gitignore")) return std::unexpected(fsutil::not_inside(".gitignore"));
  return {};
}

// Adds "/.worktrees/" to the main folder's .gitignore unless Git ignores the
// folder already; true when it wrote the rule.
std::expected<bool, std::string> ignore_worktrees(git_repository* main_repo, const fs::path& main) {
  if (worktrees_ignored(main_repo)) return false;
  if (auto writable = rule_writable(main); !writable) return std::unexpected(writable.error());
  auto file = main / ".gitignore";
  // A .gitignore that cannot be read (a FIFO, a device, a huge file) is not replaced.
  auto text = fsutil::read_regular(file, 16ull << 20);
  if (!text && !text.error().missing())
    return std::unexpected(fmt::format("could not read .gitignore: {}", text.error().text));
  std::string next = text ? *text : std::string();
  if (!next.empty() && next.back() != '\n') next += '\n';
  next += "/.worktrees/\n";
  auto tmp = main / ".gitignore.tavrin-tmp";
  auto fail = [](int e) { return std::unexpected(fmt::format("could not write .gitignore: {}", util::os_error(e))); };
  if (auto w = fsutil::replace_file(file, next, fsutil::WriteOptions{tmp}); !w) return fail(w.error().err);
  return true;
}

// A path as a pointer file holds it: absolute, or relative to that file's folder.
fs::path pointed(const fs::path& from, std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  fs::path p{std::string(text)};
  return p.is_absolute() ? p : from / p;
}

// Whether the folder at `folder` is still the worktree whose record is
// `record`: neither the folder nor its .git is a link, its .git file leads to
// the record, and the record's gitdir file leads to that .git file. Only then
// is the folder this worktree's to delete.
bool still_this_worktree(const fs::path& record, const fs::path& folder) {
  struct stat st {};
  const fs::path dot_git = folder / ".git";
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  if (::lstat(dot_git.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  auto link = fsutil::read_regular(dot_git, 64 * 1024);
  auto back = fsutil::read_regular(record / "gitdir", 64 * 1024);
  constexpr std::string_view kPrefix = "gitdir: ";
  if (!link || !back || !link->starts_with(kPrefix)) return false;
  std::error_code e1, e2;
  const bool to_record = fs::equivalent(pointed(folder, std::string_view(*link).substr(kPrefix.size())), record, e1);
  const bool to_folder = fs::equivalent(pointed(record, *back), dot_git, e2);
  return !e1 && !e2 && to_record && to_folder;
}

// What an add made, taken away again when it fails part-way (a full disk, a
// folder it cannot write), so that the same request can be tried again: the
// worktree's folder, Git's record of it and the parent folders created for
// either, and only those. The folder was free before the add; it is the add's
// when its .git leads to the new record, or when it holds nothing but a .git
// file that a full disk cut short.
class Made {
 public:
  Made(fs::path folder, fs::path record) : folder_(std::move(folder)), record_(std::move(record)) {
    struct stat st {};
    had_record_ = ::lstat(record_.c_str(), &st) == 0;
    had_records_ = ::lstat(record_.parent_path().c_str(), &st) == 0;
    for (fs::path p = folder_.parent_path(); !p.empty() && ::lstat(p.c_str(), &st) != 0; p = p.parent_path()) {
      parents_.push_back(p);  // innermost first
      if (p == p.parent_path()) break;
    }
  }

  void undo() const {
    std::error_code gone;
    if (!had_record_ && still_this_worktree(record_, folder_)) {
      fs::remove_all(folder_, gone);
    } else if (!had_record_ && cut_short_link_only()) {
      ::unlink((folder_ / ".git").c_str());
      ::rmdir(folder_.c_str());
    } else {
      ::rmdir(folder_.c_str());  // only when empty: whatever is in it is not known to be ours
    }
    if (!had_record_) fs::remove_all(record_, gone);
    if (!had_records_) ::rmdir(record_.parent_path().c_str());
    for (const auto& p : parents_) ::rmdir(p.c_str());  // only the empty ones
  }

 private:
  // The folder holds only a regular .git whose text is a beginning of what
  // Git writes there for the new record.
  bool cut_short_link_only() const {
    struct stat st {};
    if (::lstat(folder_.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    std::error_code ec;
    size_t entries = 0;
    for (auto it = fs::directory_iterator(folder_, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
      if (++entries > 1 || it->path().filename() != ".git") return false;
    if (ec || ::lstat((folder_ / ".git").c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    auto text = fsutil::read_regular(folder_ / ".git", 64 * 1024);
    return text && ("gitdir: " + record_.string() + "/\n").starts_with(*text);
  }

  fs::path folder_;
  fs::path record_;
  bool had_record_ = false;
  bool had_records_ = false;  // the folder of every worktree's record
  std::vector<fs::path> parents_;
};

// One or more plain names joined by "/", with no ".git" part and no link on
// the way in either folder.
bool plain_entry(std::string_view entry, const fs::path& from, const fs::path& to) {
  if (entry.empty() || entry.find("//") != std::string_view::npos) return false;
  return fsutil::plain_inside(from, entry) && fsutil::plain_inside(to, entry);
}

// Copies without following any link: a link is made again as a link, as
// "cp -R" does, so a link cycle ends and a link out stays a link.
std::expected<void, std::error_code> copy_entry(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  auto st = fs::symlink_status(from, ec);
  if (ec) return std::unexpected(ec);
  std::error_code probe;
  const auto there = fs::symlink_status(to, probe);
  // Never write through a link that stands at the destination.
  if (fs::is_symlink(there) || (fs::is_symlink(st) && fs::exists(there))) {
    fs::remove(to, ec);
    if (ec) return std::unexpected(ec);
  }
  if (fs::is_symlink(st)) {
    auto target = fs::read_symlink(from, ec);
    if (ec) return std::unexpected(ec);
    fs::create_directories(to.parent_path(), ec);
    if (ec) return std::unexpected(ec);
    fs::create_symlink(target, to, ec);
    if (ec) return std::unexpected(ec);
    return {};
  }
  if (fs::is_directory(st)) {
    fs::create_directories(to, ec);
    if (ec) return std::unexpected(ec);
    for (auto it = fs::directory_iterator(from, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
      if (auto done = copy_entry(it->path(), to / it->path().filename()); !done) return done;
    }
    if (ec) return std::unexpected(ec);
    return {};
  }
  fs::create_directories(to.parent_path(), ec);
  if (ec) return std::unexpected(ec);
  fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
  if (ec) return std::unexpected(ec);
  fs::permissions(to, st.permissions(), ec);
  if (ec) return std::unexpected(ec);
  return {};
}

}  // namespace

json::Result<AddWorktree> read_add_worktree(const json::Node& n) {
  AddWorktree a;
  auto r = json::read_record(n, "struct AddWorktree",
                             {{"branch", true, json::into(a.branch)},
                              {"create_at", false, json::into(a.create_at)},
                              {"folder", false, json::into(a.folder)},
                              {"ignore_in_main", true, json::into(a.ignore_in_main)},
                              {"copy", true, [&](const json::Node& v) -> json::Result<void> {
                                 auto list = json::as_strings(v);
                                 if (!list) return std::unexpected(list.error());
                                 a.copy = std::move(*list);
                                 return {};
                               }}});
  if (!r) return std::unexpected(r.error());
  return a;
}

json::Json to_json(const IgnoredEntry& e) {
  json::Json j = json::Json::object();
  j["path"] = e.path;
  j["is_dir"] = e.is_dir;
  j["size"] = json::opt(e.size);
  return j;
}

json::Json to_json(const std::vector<IgnoredEntry>& list) {
  json::Json j = json::Json::array();
  for (const auto& e : list) j.push_back(to_json(e));
  return j;
}

fs::path default_folder(const fs::path& main, std::string_view branch) {
  std::string name(branch);
  std::replace(name.begin(), name.end(), '/', '-');
  std::replace(name.begin(), name.end(), '\\', '-');
  return main / ".worktrees" / name;
}

std::expected<equiv::Done, std::string> add(std::string_view path, const AddWorktree& request,
                                            const CreateBranch& create_branch) {
  auto opened = open_main(path);
  if (!opened) return std::unexpected(opened.error());
  // Before anything is made (the branch included).
  if (request.folder) {
    if (auto absolute = fsutil::kept_path_absolute("the worktree folder", *request.folder); !absolute)
      return std::unexpected(absolute.error());
  }
  git_repository* r = opened->main_repo.get();
  const fs::path& main = opened->main;
  const std::string& branch = request.branch;
  if (request.create_at) {
    if (auto made = create_branch(main.native(), branch, *request.create_at); !made)
      return std::unexpected(made.error());
  }
  git_reference* raw_ref = nullptr;
  if (util::has_nul(branch) || git_branch_lookup(&raw_ref, r, branch.c_str(), GIT_BRANCH_LOCAL) != 0)
    return std::unexpected(fmt::format("no such branch: {}", branch));
  git::Reference ref(raw_ref);
  if (auto holder = holder_of(main.native(), branch))
    return std::unexpected(fmt::format("{} is already checked out in {}", branch, *holder));

  std::string wanted(request.folder ? util::trim(*request.folder) : std::string_view());
  bool by_default = wanted.empty();
  fs::path folder = by_default ? default_folder(main, branch) : fs::path(wanted);
  struct stat st {};
  if (::lstat(folder.c_str(), &st) == 0)
    return std::unexpected(fmt::format("{} already exists: choose another folder", display(folder)));
  // A rule that could not be written refuses before the worktree is made.
  if (request.ignore_in_main && by_default && !worktrees_ignored(r)) {
    if (auto writable = rule_writable(main); !writable) return std::unexpected(writable.error());
  }

  git::StrArray names;
  if (git_worktree_list(&names, r) != 0) return std::unexpected(git::git_message());
  auto taken = [&](const std::string& n) {
    for (size_t i = 0; i < names.arr.count; ++i)
      if (names.arr.strings[i] && n == names.arr.strings[i]) return true;
    return false;
  };
  std::string base = folder.filename().empty() ? std::string("worktree") : util::lossy_utf8(folder.filename());
  std::string name = base;
  for (int n = 2; taken(name); ++n) name = fmt::format("{}-{}", base, n);
  const fs::path record = fs::path(git_repository_commondir(r)) / "worktrees" / name;
  const Made made(folder, record);

  std::error_code ec;
  fs::create_directories(folder.parent_path(), ec);
  if (ec) {
    made.undo();
    return std::unexpected(fmt::format("could not create {}: {}", display(folder.parent_path()), util::os_error(ec)));
  }

  git_worktree_add_options opts = GIT_WORKTREE_ADD_OPTIONS_INIT;
  opts.ref = ref.get();
  git_worktree* raw_wt = nullptr;
  errno = 0;
  if (git_worktree_add(&raw_wt, r, name.c_str(), folder.c_str(), &opts) != 0) {
    const int err = errno;
    std::string why = fsutil::naming_full_disk(git::git_message(), err, {folder.parent_path(), record.parent_path()});
    made.undo();
    return std::unexpected(fmt::format("could not make the worktree: {}", why));
  }
  git::Worktree wt(raw_wt);

  // A later failure takes the new worktree away again as well.
  auto fail = [&](std::string why) {
    wt = git::Worktree();
    made.undo();
    return std::unexpected(std::move(why));
  };
  std::vector<std::string> commands;
  if (request.ignore_in_main && by_default) {
    auto wrote = ignore_worktrees(r, main);
    if (!wrote) return fail(wrote.error());
    if (*wrote)
      commands.push_back(
          fmt::format("printf '%s\\n' {} >> {}", equiv::quote("/.worktrees/"), q(main / ".gitignore", path)));
  }
  if (request.create_at)
    commands.push_back(equiv::git(
        {"worktree", "add", "-b", branch, in_command(folder, fs::path(std::string(path))), *request.create_at}));
  else
    commands.push_back(equiv::git({"worktree", "add", in_command(folder, fs::path(std::string(path))), branch}));

  for (const auto& entry : request.copy) {
    std::string e = entry;
    while (!e.empty() && e.back() == '/') e.pop_back();
    if (!plain_entry(e, main, folder)) return fail(fmt::format("not a path inside the folder: {}", entry));
    if (auto done = copy_entry(main / e, folder / e); !done)
      return fail(fmt::format("could not copy {}: {}", entry,
                              fsutil::naming_full_disk(util::os_error(done.error()), done.error().value(), {folder})));
    commands.push_back(fmt::format("cp -R {} {}", q(main / e, path),
                                   equiv::quote(in_command(folder, fs::path(std::string(path))) + "/" + e)));
  }
  return equiv::Done{display(folder), std::move(commands)};
}

std::expected<equiv::Done, std::string> remove(std::string_view path, std::string_view name, bool force) {
  auto opened = open_main(path);
  if (!opened) return std::unexpected(opened.error());
  git_worktree* raw = nullptr;
  std::string n(name);
  if (util::has_nul(n) || git_worktree_lookup(&raw, opened->main_repo.get(), n.c_str()) != 0)
    return std::unexpected(fmt::format("no such worktree: {}", name));
  git::Worktree wt(raw);
  if (git_worktree_is_locked(nullptr, wt.get()) > 0)
    return std::unexpected(fmt::format("{} is locked (git worktree lock): unlock it with git first", name));
  const char* folder_text = git_worktree_path(wt.get());
  const fs::path folder(folder_text ? folder_text : "");
  if (git_worktree_validate(wt.get()) != 0) {
    git_worktree_prune_options popts = GIT_WORKTREE_PRUNE_OPTIONS_INIT;
    popts.flags = 0;
    if (git_worktree_prune(wt.get(), &popts) != 0)
      return std::unexpected(fmt::format("could not remove the worktree: {}", git::git_message()));
    return equiv::Done{fmt::format("Removed the worktree {}.", display(folder)), {equiv::git({"worktree", "prune"})}};
  }
  if (fsutil::same_path(folder, fs::path(std::string(path))))
    return std::unexpected(std::string("this is the folder you're in: open another one to remove it"));
  // Something else stands there now (the folder was replaced, another
  // repository made in its place): only Git's record goes.
  const fs::path record = fs::path(git_repository_commondir(opened->main_repo.get())) / "worktrees" / n;
  if (!still_this_worktree(record, folder)) {
    git_worktree_prune_options popts = GIT_WORKTREE_PRUNE_OPTIONS_INIT;
    popts.flags = GIT_WORKTREE_PRUNE_VALID;
    if (git_worktree_prune(wt.get(), &popts) != 0)
      return std::unexpected(fmt::format("could not remove the worktree: {}", git::git_message()));
    return equiv::Done{fmt::format("Removed the worktree {}. The folder was left as it is: its .git doesn't lead "
                                   "back to this worktree.",
                                   display(folder)),
                       {equiv::git({"worktree", "prune"})}};
  }
  auto repo = git::open_from_worktree(wt.get());
  if (!repo) return std::unexpected(repo.error());
  auto count = changed_count(repo->get());
  if (!count) return std::unexpected(count.error());
  if (*count != 0 && !force)
    return std::unexpected(
        fmt::format("{} has {} uncommitted change{}: commit or discard them first, or remove it anyway",
                    display(folder), *count, *count == 1 ? "" : "s"));
  git_worktree_prune_options popts = GIT_WORKTREE_PRUNE_OPTIONS_INIT;
  popts.flags = GIT_WORKTREE_PRUNE_VALID | GIT_WORKTREE_PRUNE_WORKING_TREE;
  if (git_worktree_prune(wt.get(), &popts) != 0)
    return std::unexpected(fmt::format("could not remove the worktree: {}", git::git_message()));
  std::vector<std::string> args{"worktree", "remove"};
  if (force) args.emplace_back("--force");
  args.push_back(in_command(folder, fs::path(std::string(path))));
  return equiv::Done{fmt::format("Removed the worktree {}.", display(folder)), {equiv::git(args)}};
}

std::expected<std::vector<IgnoredEntry>, std::string> ignored_entries(std::string_view path) {
  auto opened = open_main(path);
  if (!opened) return std::unexpected(opened.error());
  git_status_options opts = GIT_STATUS_OPTIONS_INIT;
  opts.show = GIT_STATUS_SHOW_INDEX_AND_WORKDIR;
  opts.flags = GIT_STATUS_OPT_INCLUDE_IGNORED;
  git_status_list* raw = nullptr;
  if (git_status_list_new(&raw, opened->main_repo.get(), &opts) != 0) return std::unexpected(git::git_message());
  git::StatusList status(raw);
  std::vector<IgnoredEntry> out;
  for (size_t i = 0, count = git_status_list_entrycount(status.get()); i < count; ++i) {
    const git_status_entry* e = git_status_byindex(status.get(), i);
    if (!e || !(e->status & GIT_STATUS_IGNORED) || !e->index_to_workdir) continue;
    const char* p = e->index_to_workdir->old_file.path;
    if (!p || !util::valid_utf8(p)) continue;
    std::string rel = p;
    std::string bare = rel;
    while (!bare.empty() && bare.back() == '/') bare.pop_back();
    if (bare == ".worktrees") continue;
    IgnoredEntry entry{rel, false, std::nullopt};
    std::error_code ec;
    if (rel.ends_with('/')) {
      entry.is_dir = true;
    } else if (fs::is_directory(opened->main / rel, ec)) {
      entry.is_dir = true;
      entry.path += '/';
    } else {
      auto size = fs::file_size(opened->main / rel, ec);
      if (!ec) entry.size = size;
    }
    out.push_back(std::move(entry));
  }
  std::sort(out.begin(), out.end(), [](const IgnoredEntry& a, const IgnoredEntry& b) { return a.path < b.path; });
  return out;
}

}  // namespace worktrees
