/*
 * SetUpTestSuite builds the practice repositories in a temporary directory and has git alone
 * rebuild the same history as an oracle of expected ids. Tests then send a command through call,
 * which turns arguments into JSON text and hands back the JSON answer, and compare it with git_out
 * results cut up by lines_of and split. The repositories, the state and the oracle are static and
 * shared, so a change made by one test would show in the next.
 */
#pragma once
// The practice repository built once per suite, the reading commands called
// in process, and small helpers to compare their answers with git's output.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <sstream>

#include "commands/table/table.hpp"
#include "lib/state/app_state.hpp"
#include "practice/practice.hpp"
#include "practice/script.hpp"

namespace reading {

namespace fs = std::filesystem;
using script::git_out;

// Empty text gives no lines rather than one empty line, so a git run without output equals an
// empty list.
inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Empty fields are kept, so n separators give n + 1 fields: "a||b" becomes "a", "", "b", and the
// empty string becomes one empty field.
inline std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    size_t at = s.find(sep, start);
    out.push_back(s.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) break;
    start = at + 1;
  }
  return out;
}

inline std::vector<std::string> strings(const json::Json& array) {
  std::vector<std::string> out;
  for (const auto& v : array) out.push_back(v.get<std::string>());
  return out;
}

inline std::vector<size_t> numbers(const json::Json& array) {
  std::vector<size_t> out;
  for (const auto& v : array) out.push_back(v.get<size_t>());
  return out;
}

// "kind:name" labels, ordered local, remote, tag and by name within a kind.
using Labels = std::vector<std::string>;
inline Labels labels(const json::Json& array) {
  Labels out;
  for (const auto& l : array) out.push_back(l["kind"].get<std::string>() + ":" + l["name"].get<std::string>());
  return out;
}
inline int kind_rank(const std::string& label) {
  return label.starts_with("local:") ? 0 : label.starts_with("remote:") ? 1 : 2;
}
inline void sort_labels(Labels& l) {
  std::stable_sort(l.begin(), l.end(), [](const std::string& a, const std::string& b) {
    if (kind_rank(a) != kind_rank(b)) return kind_rank(a) < kind_rank(b);
    return a.substr(a.find(':') + 1) < b.substr(b.find(':') + 1);
  });
}

// A diff answer against git's patch: git's four header lines dropped, markers turned into kinds.
inline void expect_patch(const json::Json& lines, std::vector<std::string> patch) {
  // A failed ASSERT leaves only this helper and the caller goes on. Four header lines fit a patch
  // of a file that exists on both sides; a new file's patch has an extra mode line.
  ASSERT_GT(patch.size(), 4u);
  patch.erase(patch.begin(), patch.begin() + 4);
  ASSERT_EQ(lines.size(), patch.size());
  for (size_t i = 0; i < patch.size(); ++i) {
    const std::string& p = patch[i];
    // Hunk headers are compared whole. Other lines lose their one-character marker, which a blank
    // context line also has, as a space.
    const std::string kind = p.starts_with("@@") ? "hunk" : p[0] == '+' ? "add" : p[0] == '-' ? "del" : "context";
    EXPECT_EQ(lines[i]["kind"], kind) << i;
    EXPECT_EQ(lines[i]["text"], kind == "hunk" ? p : p.substr(1)) << i;
  }
}

class Reading : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir = std::make_unique<support::TempDir>();
    auto built = practice::build(dir->path());
    ASSERT_TRUE(built.has_value()) << built.error();
    work = built->work;
    origin = built->practice / "origin.git";
    oracle = script::rebuild_with_git(dir->path() / "oracle.git");
    state = std::make_unique<lib::AppState>();
    state->data_dir = dir->path();
    state->library_path = dir->path() / "library.json";
  }
  static void TearDownTestSuite() {
    // The state goes first because its paths point into the directory.
    state.reset();
    dir.reset();
  }

  static size_t count(const fs::path& repo, const std::vector<std::string>& revs) {
    std::vector<std::string> args{"rev-list", "--count"};
    args.insert(args.end(), revs.begin(), revs.end());
    return std::stoul(git_out(repo, args));
  }

  // A failed command is recorded as a test failure and gives a null value.
  static json::Json call(const std::string& name, const json::Json& args) {
    commands::Context ctx{state.get(), nullptr, nullptr};
    auto answer = commands::call(ctx, name, args.dump());
    EXPECT_TRUE(answer.has_value()) << name << ": " << (answer ? "" : answer.error());
    return answer ? *answer : json::Json();
  }

  static int step_of(const std::string& id) {
    // An id that is not in the oracle gives -1, which equals no step.
    for (size_t n = 0; n < oracle.commit.size(); ++n)
      if (oracle.commit[n] == id) return static_cast<int>(n);
    return -1;
  }

  // The labels git reports for the references that peel to each commit.
  static std::map<std::string, Labels> git_labels(const fs::path& repo) {
    std::map<std::string, Labels> out;
    for (const auto& line :
         lines_of(git_out(repo, {"for-each-ref", "--format=%(refname)\t%(symref)\t%(objectname)\t%(*objectname)",
                                 "refs/heads", "refs/remotes", "refs/tags"}))) {
      // The fields are ref, symbolic target, object id and peeled id, the last being empty except
      // for annotated tags.
      auto f = split(line, '\t');
      if (!f[1].empty()) continue;  // symbolic, such as origin/HEAD
      const std::string& ref = f[0];
      const std::string kind = ref.starts_with("refs/heads/")     ? "local"
                               : ref.starts_with("refs/remotes/") ? "remote"
                                                                  : "tag";
      // The search starts after "refs/", so "refs/heads/feature/soup" finds the slash at 10 and
      // gives "feature/soup".
      const std::string name = ref.substr(ref.find('/', 5) + 1);
      // An annotated tag is filed under the commit it points to, not under its own object id.
      out[f[3].empty() ? f[2] : f[3]].push_back(kind + ":" + name);
    }
    for (auto& [id, l] : out) sort_labels(l);
    return out;
  }

  static inline std::unique_ptr<support::TempDir> dir;
  static inline std::unique_ptr<lib::AppState> state;
  static inline fs::path work, origin;
  static inline script::Oracle oracle;
};

}  // namespace reading
