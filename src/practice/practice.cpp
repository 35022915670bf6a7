/*
 * Builds a small git history from a fixed table of steps and leaves a bare repository and a clone
 * of it on disk. build() clears the place and creates the folder, then seed() walks the table, and
 * commit() turns a row into blob, tree and commit. The ids that commit() returns are kept by step
 * number, since later rows name their parents that way. Order matters: the clone is taken between
 * two ranges of steps, which decides what is pushed, unpushed or not yet fetched. Errors travel up
 * as text, and build() puts its own wording before them.
 */
#include "practice/practice.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <system_error>
#include <vector>

#include "fsutil/fsutil.hpp"
#include "git/core/git_error.hpp"
#include "util/json/text.hpp"

namespace fs = std::filesystem;

namespace practice {

namespace {

using TreeBuilder = git::Owned<git_treebuilder, git_treebuilder_free>;

// The result converts to each expected type with a string error used here, so a failing libgit2
// call can be returned in one line whatever the function yields.
std::unexpected<std::string> git_failed(int rc) { return std::unexpected(git::git_error(rc)); }

// The contents of every file the history writes.
namespace text {
// The number at the end of a name is the step that first writes the text. There is no 5 because
// the merge at step 5 reuses soup_4.
constexpr std::string_view readme_0 = "# Recipe book\n\nRecipes we cook at home.\n";
// The misspelt "minuts" belongs to the history: step 9 on fix/typos replaces this text with
// pancakes_9, which differs in that word alone. Correcting it here would leave that commit without
// a change.
constexpr std::string_view pancakes_1 =
    "# Pancakes\n\n- 2 eggs\n- 200 g flour\n- 300 ml milk\n\nWhisk, rest ten minuts, fry thin.\n";
constexpr std::string_view soup_2 =
    "# Tomato soup\n\n- 1 kg tomatoes\n- 1 onion\n\nSoften the onion, add the tomatoes, simmer, blend.\n";
constexpr std::string_view readme_3 = "# Recipe book\n\nRecipes we cook at home, for anyone who's hungry.\n";
constexpr std::string_view soup_4 =
    "# Tomato soup\n\n- 1 kg tomatoes\n- 1 onion\n- salt, pepper, basil\n\n"
    "Soften the onion, add the tomatoes, simmer, season, blend.\n";
constexpr std::string_view cake_6 =
    "# Chocolate cake\n\n- 200 g dark chocolate\n- 4 eggs\n- 150 g sugar\n\nMelt, fold, bake 25 minutes.\n";
constexpr std::string_view cake_7 =
    "# Chocolate cake\n\n- 200 g dark chocolate\n- 4 eggs\n- 150 g sugar\n\n"
    "Melt, fold, bake 25 minutes. Ice it once it's cold.\n";
constexpr std::string_view crumble_8 =
    "# Apple crumble\n\n- 4 apples\n- 100 g butter\n- 150 g flour\n\n"
    "Rub the butter into the flour, scatter over the apples, bake.\n";
constexpr std::string_view pancakes_9 =
    "# Pancakes\n\n- 2 eggs\n- 200 g flour\n- 300 ml milk\n\nWhisk, rest ten minutes, fry thin.\n";
constexpr std::string_view salad_10 =
    "# Summer salad\n\n- tomatoes\n- cucumber\n- feta\n\nChop, dress with olive oil.\n";
// This is readme_3 plus one paragraph, so the clone's README.md differs from its last commit by
// added lines only.
constexpr std::string_view readme_uncommitted =
    "# Recipe book\n\nRecipes we cook at home, for anyone who's hungry.\n\nNew here? Start with the pancakes.\n";
// No step commits this file, so it shows up as untracked in the clone.
constexpr std::string_view shopping_list = "eggs\nflour\nmilk\n";
}  // namespace text

// The commits of the history, in step order. Parents name earlier steps (-1: none).
struct Step {
  // True writes the commit into the bare origin, false into the clone, which exists only from step
  // 7 on.
  bool in_origin;
  std::string_view branch;
  const Identity* who;
  std::string_view message;
  // A step writes exactly one file; the rest of its tree comes from its first parent.
  std::string_view path;
  std::string_view contents;
  // The first entry is the parent whose tree is built upon and must be the branch's tip, if the
  // branch exists. The second is set for the merge only.
  std::array<int, 2> parents;
};

// A row's position is its step number, and it fixes the commit's time, the indexes in later rows'
// parents and the ranges that seed() runs. Inserting or moving a row means adjusting all of these.
constexpr Step steps[] = {
    {true, "main", &first_author, "Start the recipe book", "README.md", text::readme_0, {-1, -1}},
    {true, "main", &first_author, "Add pancakes", "recipes/pancakes.md", text::pancakes_1, {0, -1}},
    {true, "feature/soup", &second_author, "Add a tomato soup", "recipes/soup.md", text::soup_2, {1, -1}},
    {true, "main", &first_author, "Say who the book is for", "README.md", text::readme_3, {1, -1}},
    {true, "feature/soup", &second_author, "Season the soup", "recipes/soup.md", text::soup_4, {2, -1}},
    // The merge's tree is written directly: main's tree with the seasoned soup.
    {true, "main", &first_author, "Merge feature/soup into main", "recipes/soup.md", text::soup_4, {3, 4}},
    {true, "feature/desserts", &first_author, "Add a chocolate cake", "recipes/cake.md", text::cake_6, {5, -1}},
    {false, "feature/desserts", &first_author, "Ice the cake", "recipes/cake.md", text::cake_7, {6, -1}},
    {false, "feature/desserts", &first_author, "Add an apple crumble", "recipes/crumble.md", text::crumble_8, {7, -1}},
    {false, "fix/typos", &first_author, "Fix a typo in the pancakes", "recipes/pancakes.md", text::pancakes_9, {5, -1}},
    {true, "main", &second_author, "Add a summer salad", "recipes/salad.md", text::salad_10, {5, -1}},
};

// Writes a tree without entries into the repository and loads it again, so that commit() can treat
// a root commit like one with a parent.
std::expected<git::Tree, std::string> empty_tree(git_repository* repo) {
  git_treebuilder* raw = nullptr;
  if (int rc = git_treebuilder_new(&raw, repo, nullptr); rc != 0) return git_failed(rc);
  TreeBuilder builder(raw);
  git_oid id;
  if (int rc = git_treebuilder_write(&id, builder.get()); rc != 0) return git_failed(rc);
  git_tree* tree = nullptr;
  if (int rc = git_tree_lookup(&tree, repo, &id); rc != 0) return git_failed(rc);
  return git::Tree(tree);
}

// Plain file writes fail with the system's text alone, like any other error of the script.
std::expected<void, std::string> write_plain(const fs::path& path, std::string_view bytes) {
  // O_TRUNC replaces the README.md that the clone checked out. O_NOFOLLOW refuses a link as the
  // last part of the path, and O_NONBLOCK keeps the open from hanging on a pipe that has no
  // reader.
  fsutil::Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666));
  if (!fd) return std::unexpected(util::os_error(errno));
  if (!fsutil::write_all(fd.get(), bytes.data(), bytes.size())) return std::unexpected(util::os_error(errno));
  // The close is checked as well, because some file systems report a failed write only at that
  // point.
  if (!fd.reset()) return std::unexpected(util::os_error(errno));
  return {};
}

std::string clone_url(const fs::path& origin) {
  // A relative data folder (--data-dir given relative) would otherwise turn
  // into a path from the root once "file:///" is put in front of it.
  std::error_code ec;
  fs::path absolute = origin.is_absolute() ? origin : fs::absolute(origin, ec);
  if (ec) absolute = origin;
  std::string text = util::lossy_utf8(absolute);
  for (char& c : text)
    if (c == '\\') c = '/';
  return (text.starts_with("/") ? "file://" : "file:///") + text;
}

}  // namespace

fs::path practice_dir(const fs::path& data_dir) { return data_dir / "practice"; }
fs::path work_dir(const fs::path& data_dir) { return practice_dir(data_dir) / "recipe-book"; }
std::string work_path_text(const fs::path& data_dir) { return util::lossy_utf8(work_dir(data_dir)); }

fs::path data_dir_of(const fs::path& library_path) {
  // For "/data/library.db" this gives "/data"; for a bare "library.db" the parent is empty and "."
  // stands in for it.
  fs::path parent = library_path.parent_path();
  return parent.empty() ? fs::path(".") : parent;
}

fs::path resolved_data_dir(const fs::path& data_dir) {
  const fs::path dir = data_dir.empty() ? fs::path(".") : data_dir;
  std::error_code ec;
  // The weak form also accepts a folder that does not exist yet: links are resolved in the part
  // that exists and the rest is appended. On an error or an empty result the path is returned as
  // it was given, so callers get no error to handle.
  fs::path resolved = fs::weakly_canonical(fs::absolute(dir, ec), ec);
  return ec || resolved.empty() ? dir : resolved;
}

std::string old_folder_name(std::chrono::system_clock::time_point now) {
  // One second after the epoch gives "practice.old-1000000000". build() finds old folders by the
  // same prefix, so the two must stay in step.
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
  return fmt::format("{}{}", old_folder_prefix, ns < 0 ? 0 : ns);
}

std::expected<git::Signature, std::string> signature(const Identity& who, int step) {
  // The identity is built in, but libgit2 needs C strings all the same.
  std::string name(who.name), email(who.email);
  // c_str() would end at the first NUL and sign with a shortened name, so such text is refused
  // instead.
  if (util::has_nul(name) || util::has_nul(email))
    return std::unexpected(std::string("the identity contains a NUL byte"));
  git::git_init();
  git_signature* raw = nullptr;
  // Step 2 gives 1767603600 + 2 * 10800 = 1767625200, six hours after step 0, with a UTC offset of
  // 0. As no clock is read, rebuilding the same table gives the same commit ids.
  int rc = git_signature_new(&raw, name.c_str(), email.c_str(), first_step_time + step * step_seconds, 0);
  if (rc != 0) return git_failed(rc);
  return git::Signature(raw);
}

// Works on the object database and the branch ref alone; neither the index nor the working folder
// is touched. The parents must already exist in this repository, with the branch's tip first.
std::expected<git_oid, std::string> commit(git_repository* repo, std::string_view branch, const Identity& who, int step,
                                           std::string_view message, std::string_view path, std::string_view contents,
                                           std::span<const git_oid> parents) {
  git::git_init();
  std::string branch_s(branch), message_s(message), path_s(path);
  if (util::has_nul(branch_s) || util::has_nul(message_s) || util::has_nul(path_s))
    return std::unexpected(std::string("a scripted commit contains a NUL byte"));

  // The base tree: the first parent's, or the empty tree for a root commit.
  git::Tree base;
  if (!parents.empty()) {
    git_commit* first = nullptr;
    if (int rc = git_commit_lookup(&first, repo, &parents[0]); rc != 0) return git_failed(rc);
    git::Commit owner(first);
    git_tree* tree = nullptr;
    if (int rc = git_commit_tree(&tree, owner.get()); rc != 0) return git_failed(rc);
    // The tree is a handle of its own that has to be freed separately, so it outlives the commit
    // it was read from.
    base.reset(tree);
  } else {
    auto empty = empty_tree(repo);
    if (!empty) return std::unexpected(empty.error());
    base = std::move(*empty);
  }

  git_oid blob;
  if (int rc = git_blob_create_from_buffer(&blob, repo, contents.data(), contents.size()); rc != 0)
    return git_failed(rc);
  git_tree_update update{};
  // Upsert adds the path or replaces what is there, and creates folders on the way, such as
  // "recipes" at step 1.
  update.action = GIT_TREE_UPDATE_UPSERT;
  update.id = blob;
  update.filemode = GIT_FILEMODE_BLOB;
  update.path = path_s.c_str();
  git_oid tree_id;
  if (int rc = git_tree_create_updated(&tree_id, repo, base.get(), 1, &update); rc != 0) return git_failed(rc);
  git_tree* tree_raw = nullptr;
  if (int rc = git_tree_lookup(&tree_raw, repo, &tree_id); rc != 0) return git_failed(rc);
  git::Tree tree(tree_raw);

  // owners keeps the parent commits alive while parent_ptrs holds the bare pointers libgit2 wants;
  // it must last until the commit has been created.
  std::vector<git::Commit> owners;
  std::vector<const git_commit*> parent_ptrs;
  for (const git_oid& id : parents) {
    git_commit* c = nullptr;
    if (int rc = git_commit_lookup(&c, repo, &id); rc != 0) return git_failed(rc);
    owners.emplace_back(c);
    parent_ptrs.push_back(c);
  }

  auto sig = signature(who, step);
  if (!sig) return std::unexpected(sig.error());
  std::string ref = "refs/heads/" + branch_s;
  git_oid id;
  // libgit2 creates the branch if it is missing, and otherwise refuses unless its tip is the first
  // parent. The merge therefore lists step 3, main's tip, before step 4. No parents makes a root
  // commit.
  int rc = git_commit_create(&id, repo, ref.c_str(), sig->get(), sig->get(), nullptr, message_s.c_str(), tree.get(),
                             parent_ptrs.size(), parent_ptrs.data());
  if (rc != 0) return git_failed(rc);
  return id;
}

std::expected<void, std::string> seed(const fs::path& practice_folder) {
  git::git_init();
  // The clone's folder name is spelled here and again in work_dir(), whose path build() returns;
  // the two must agree.
  const fs::path origin = practice_folder / "origin.git";
  const fs::path work = practice_folder / "recipe-book";

  git_repository* raw = nullptr;
  if (int rc = git_repository_init(&raw, origin.c_str(), 1); rc != 0) return git_failed(rc);
  git::Repo o(raw);
  git::Repo w;

  // made[n] is the commit of step n.
  std::array<git_oid, std::size(steps)> made{};
  // Runs the steps from `from` to `to`, both included, and stops at the first failure. Parents are
  // looked up in made, so a step may only name steps that have already run; an id made in origin
  // is also valid in the clone, which received the same objects.
  auto commit_steps = [&](size_t from, size_t to) -> std::expected<void, std::string> {
    for (size_t n = from; n <= to; ++n) {
      const Step& st = steps[n];
      std::vector<git_oid> parents;
      for (int p : st.parents)
        if (p >= 0) parents.push_back(made[static_cast<size_t>(p)]);
      git_repository* repo = st.in_origin ? o.get() : w.get();
      auto id = commit(repo, st.branch, *st.who, static_cast<int>(n), st.message, st.path, st.contents, parents);
      if (!id) return std::unexpected(std::move(id.error()));
      made[n] = *id;
    }
    return {};
  };

  // The tag needs the commit of step 1, which is the tip of main at this point.
  if (auto done = commit_steps(0, 1); !done) return done;
  {
    git_object* target = nullptr;
    if (int rc = git_object_lookup(&target, o.get(), &made[1], GIT_OBJECT_COMMIT); rc != 0) return git_failed(rc);
    git::Object owner(target);
    // Tagged at the time of step 2, by the first author.
    auto tagger = signature(first_author, 2);
    if (!tagger) return std::unexpected(tagger.error());
    git_oid tag;
    if (int rc = git_tag_create(&tag, o.get(), "v1.0", owner.get(), tagger->get(), "The first recipes", 0); rc != 0)
      return git_failed(rc);
  }
  if (auto done = commit_steps(2, 6); !done) return done;
  // A clone checks out the branch that HEAD names, and a new repository's default need not be
  // main, so this has to come before the clone.
  if (int rc = git_repository_set_head(o.get(), "refs/heads/main"); rc != 0) return git_failed(rc);

  {
    const std::string url = clone_url(origin);
    git_repository* cloned = nullptr;
    if (int rc = git_clone(&cloned, url.c_str(), work.c_str(), nullptr); rc != 0) return git_failed(rc);
    w.reset(cloned);
  }
  {
    git_reference* remote = nullptr;
    if (int rc = git_reference_lookup(&remote, w.get(), "refs/remotes/origin/feature/desserts"); rc != 0)
      return git_failed(rc);
    git::Reference remote_owner(remote);
    git_object* peeled = nullptr;
    if (int rc = git_reference_peel(&peeled, remote, GIT_OBJECT_COMMIT); rc != 0) return git_failed(rc);
    git::Commit tip(reinterpret_cast<git_commit*>(peeled));
    git_reference* local = nullptr;
    // The clone has only main as a local branch. This one starts at step 6, where origin has it,
    // and gets its upstream below, so steps 7 and 8 put it two commits ahead.
    if (int rc = git_branch_create(&local, w.get(), "feature/desserts", tip.get(), 0); rc != 0) return git_failed(rc);
    git::Reference local_owner(local);
    if (int rc = git_branch_set_upstream(local, "origin/feature/desserts"); rc != 0) return git_failed(rc);
  }
  // HEAD stays on main while these go to feature/desserts and fix/typos, so the checked-out files
  // still match their commit. fix/typos is created by step 9 and has no upstream.
  if (auto done = commit_steps(7, 9); !done) return done;
  // Origin moves on, so the clone is one commit behind after its next fetch.
  if (auto done = commit_steps(10, 10); !done) return done;

  // Written last, and not added to the index, so that the clone starts out with one modified and
  // one untracked file.
  if (auto done = write_plain(work / "README.md", text::readme_uncommitted); !done) return done;
  if (auto done = write_plain(work / "shopping-list.txt", text::shopping_list); !done) return done;
  return {};
}

std::expected<Folders, std::string> build(const fs::path& data_dir) {
  const fs::path p = practice_dir(data_dir);
  const std::string p_text = util::lossy_utf8(p);

  // Whatever sits at the practice folder's place goes aside first, except a
  // link: it may point into the user's own files, so it is never touched.
  struct stat st {};
  // lstat looks at the entry itself, where stat would follow a link and hide it. If the call
  // fails, nothing is moved and the later steps report what goes wrong.
  if (::lstat(p.c_str(), &st) == 0) {
    if (S_ISLNK(st.st_mode))
      return std::unexpected(fmt::format("{} is a link, not Tavrin's own folder: it was left as it is", p_text));
    const fs::path aside = data_dir / old_folder_name(std::chrono::system_clock::now());
    // Renaming comes before deleting, so a folder that can't be moved stops the build while its
    // contents are still whole.
    if (::rename(p.c_str(), aside.c_str()) != 0)
      return std::unexpected(
          fmt::format("could not move the old practice repository aside — is a program using a file in it? ({})",
                      util::os_error(errno)));
  }

  // Old practice folders: only real folders go, a link or a file of that name stays.
  {
    std::error_code ec;
    // This sweep also takes the folder moved aside just now, as its name carries the prefix.
    fs::directory_iterator it(data_dir, ec);
    const fs::directory_iterator end;
    while (!ec && it != end) {
      const fs::directory_entry& entry = *it;
      std::error_code type_ec;
      const bool folder = entry.symlink_status(type_ec).type() == fs::file_type::directory;
      if (!type_ec && folder && util::lossy_utf8(entry.path().filename()).starts_with(old_folder_prefix)) {
        std::error_code rm_ec;
        // A failed removal does not stop the build; what remains keeps its prefix and is tried
        // again next time.
        fs::remove_all(entry.path(), rm_ec);
      }
      it.increment(ec);
    }
  }

  {
    std::error_code ec;
    fs::create_directories(p, ec);
    if (ec) return std::unexpected(fmt::format("could not create {}: {}", p_text, util::os_error(ec)));
  }

  // A failure leaves the half-written folder in place, and the next build() moves it aside like
  // any other.
  if (auto seeded = seed(p); !seeded)
    return std::unexpected(fmt::format("could not build the practice repository: {}", seeded.error()));
  return Folders{p, work_dir(data_dir)};
}

}  // namespace practice
