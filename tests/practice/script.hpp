/*
 * The hand-written rows are turned into commit ids by running git plumbing commands on a scratch
 * repository, without using the code under test. Every git run here passes through git_in, apart
 * from the initial setup, and out reduces its result to text. An id depends on the file bytes,
 * parents, identity, time and message, so a change to one row changes its id and the ids of all
 * rows that descend from it.
 */
#pragma once
// What the practice history must hold, written out by hand, and the git CLI
// helpers the tests use to look at it.
#include <array>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "practice/practice.hpp"
#include "support/support.hpp"

namespace script {

// One commit, written as the single file it sets on top of its first parent's tree.
struct Row {
  // False for steps 7 to 9, which exist only in the clone. The rebuild reads neither this nor the
  // branch, since neither is part of a commit.
  bool in_origin;
  std::string branch;
  bool first_author;
  std::string message;
  std::string path;
  std::string contents;
  // Indexes of earlier rows, first parent first. Empty for the root.
  std::vector<int> parents;
};

// The texts are hashed byte for byte, so even a space or a final newline matters. They stand above
// the rows, which copy them during initialisation.
inline const std::string readme_0 = "# Recipe book\n\nRecipes we cook at home.\n";
inline const std::string pancakes_1 =
    "# Pancakes\n\n- 2 eggs\n- 200 g flour\n- 300 ml milk\n\nWhisk, rest ten minuts, fry thin.\n";
inline const std::string soup_2 =
    "# Tomato soup\n\n- 1 kg tomatoes\n- 1 onion\n\nSoften the onion, add the tomatoes, simmer, blend.\n";
inline const std::string readme_3 = "# Recipe book\n\nRecipes we cook at home, for anyone who's hungry.\n";
inline const std::string soup_4 =
    "# Tomato soup\n\n- 1 kg tomatoes\n- 1 onion\n- salt, pepper, basil\n\nSoften the onion, add the tomatoes, "
    "simmer, season, blend.\n";
inline const std::string cake_6 =
    "# Chocolate cake\n\n- 200 g dark chocolate\n- 4 eggs\n- 150 g sugar\n\nMelt, fold, bake 25 minutes.\n";
inline const std::string cake_7 =
    "# Chocolate cake\n\n- 200 g dark chocolate\n- 4 eggs\n- 150 g sugar\n\nMelt, fold, bake 25 minutes. Ice it "
    "once it's cold.\n";
inline const std::string crumble_8 =
    "# Apple crumble\n\n- 4 apples\n- 100 g butter\n- 150 g flour\n\nRub the butter into the flour, scatter over "
    "the apples, bake.\n";
inline const std::string pancakes_9 =
    "# Pancakes\n\n- 2 eggs\n- 200 g flour\n- 300 ml milk\n\nWhisk, rest ten minutes, fry thin.\n";
inline const std::string salad_10 = "# Summer salad\n\n- tomatoes\n- cucumber\n- feta\n\nChop, dress with olive oil.\n";
// The README text of step 3 plus two lines. Like the shopping list, it is in no row, because it is
// never committed.
inline const std::string readme_changed =
    "# Recipe book\n\nRecipes we cook at home, for anyone who's hungry.\n\nNew here? Start with the pancakes.\n";
inline const std::string shopping_list = "eggs\nflour\nmilk\n";

// The position in the array is the step number, and parents must come before their children. The
// merge, step 5, repeats the soup text of step 4, the one file it brings into main.
inline const std::array<Row, 11> rows{{
    {true, "main", true, "Start the recipe book", "README.md", readme_0, {}},
    {true, "main", true, "Add pancakes", "recipes/pancakes.md", pancakes_1, {0}},
    {true, "feature/soup", false, "Add a tomato soup", "recipes/soup.md", soup_2, {1}},
    {true, "main", true, "Say who the book is for", "README.md", readme_3, {1}},
    {true, "feature/soup", false, "Season the soup", "recipes/soup.md", soup_4, {2}},
    {true, "main", true, "Merge feature/soup into main", "recipes/soup.md", soup_4, {3, 4}},
    {true, "feature/desserts", true, "Add a chocolate cake", "recipes/cake.md", cake_6, {5}},
    {false, "feature/desserts", true, "Ice the cake", "recipes/cake.md", cake_7, {6}},
    {false, "feature/desserts", true, "Add an apple crumble", "recipes/crumble.md", crumble_8, {7}},
    {false, "fix/typos", true, "Fix a typo in the pancakes", "recipes/pancakes.md", pancakes_9, {5}},
    {true, "main", false, "Add a summer salad", "recipes/salad.md", salad_10, {5}},
}};

// Steps are three hours apart, so step 1 is at 1767614400. Strictly rising times make git's date
// order the reverse of the step numbers.
inline long long step_time(int step) { return 1767603600LL + 10800LL * step; }

// git with no user configuration, an extra environment and standard input.
inline support::RunResult git_in(const std::filesystem::path& repo, const std::vector<std::string>& args,
                                 const std::map<std::string, std::string>& env = {}, const std::string& input = "") {
  std::vector<std::string> argv = {"git", "-C", repo.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  support::RunOptions o;
  o.extra_env = support::isolated_git_env();
  // Entries given by the caller replace isolated ones of the same name.
  for (const auto& [k, v] : env) o.extra_env[k] = v;
  o.input = input;
  return support::run(argv, o);
}

// Trimmed standard output; a failed git run yields a marker that no comparison matches.
inline std::string out(const support::RunResult& r) {
  if (r.status != 0) return "<git failed: " + r.err + ">";
  std::string s = r.out;
  while (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

// The exit status is not passed on; a failure shows only as the marker text.
inline std::string git_out(const std::filesystem::path& repo, const std::vector<std::string>& args) {
  return out(git_in(repo, args));
}

// The ids the script must produce, computed by the git CLI alone from the
// rows above: blobs, trees through a scratch index, commits and the tag.
struct Oracle {
  // Indexed by step, like the rows.
  std::array<std::string, 11> commit;
  std::string tag;
};

inline Oracle rebuild_with_git(const std::filesystem::path& scratch) {
  Oracle o;
  std::filesystem::create_directories(scratch);
  support::git_ok(scratch, {"init", "-q", "--bare"});
  for (size_t n = 0; n < rows.size(); ++n) {
    const Row& r = rows[n];
    // Each step gets its own index file, so no entries carry over from the step before.
    const std::map<std::string, std::string> index{
        {"GIT_INDEX_FILE", (scratch / ("index-" + std::to_string(n))).string()}};
    // The blob is stored and not just hashed, because the tree written below refers to it.
    std::string blob = out(git_in(scratch, {"hash-object", "-w", "--stdin"}, {}, r.contents));
    if (r.parents.empty())
      out(git_in(scratch, {"read-tree", "--empty"}, index));
    else
      out(git_in(scratch, {"read-tree", o.commit[static_cast<size_t>(r.parents[0])] + "^{tree}"}, index));
    // Adds or replaces one path without a working file. The option --add is needed for a path that
    // the parent's tree lacks.
    out(git_in(scratch, {"update-index", "--add", "--cacheinfo", "100644," + blob + "," + r.path}, index));
    std::string tree = out(git_in(scratch, {"write-tree"}, index));
    const practice::Identity& who = r.first_author ? practice::first_author : practice::second_author;
    // The leading @ makes git read the number as seconds since the epoch, and the fixed zone keeps
    // ids the same on every machine.
    const std::string date = "@" + std::to_string(step_time(static_cast<int>(n))) + " +0000";
    std::vector<std::string> args{"commit-tree", tree};
    // The order of the parents is part of the commit, so step 5 must name step 3 before step 4.
    for (int p : r.parents) {
      args.push_back("-p");
      args.push_back(o.commit[static_cast<size_t>(p)]);
    }
    o.commit[n] = out(git_in(scratch, args,
                             {{"GIT_AUTHOR_NAME", std::string(who.name)},
                              {"GIT_AUTHOR_EMAIL", std::string(who.email)},
                              {"GIT_AUTHOR_DATE", date},
                              {"GIT_COMMITTER_NAME", std::string(who.name)},
                              {"GIT_COMMITTER_EMAIL", std::string(who.email)},
                              {"GIT_COMMITTER_DATE", date}},
                             r.message));
  }
  // The raw tag object, with a blank line between header and message. Its time equals that of step
  // 2, and there is no final newline, which would change the id.
  const std::string tag_object = "object " + o.commit[1] + "\ntype commit\ntag v1.0\ntagger " +
                                 std::string(practice::first_author.name) + " <" +
                                 std::string(practice::first_author.email) + "> 1767625200 +0000\n\nThe first recipes";
  o.tag = out(git_in(scratch, {"hash-object", "-t", "tag", "-w", "--stdin"}, {}, tag_object));
  return o;
}

}  // namespace script
