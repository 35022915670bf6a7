// The road every local change command travels: busy marks, argument decoding,
// the follow-up, and errors as text.
#include <stdexcept>

#include "commands/frame.hpp"
#include "local_changes/fixture.hpp"

namespace {

using local::Local;

// Checks what surrounds the local change commands: one busy mark per path, the decoding of
// arguments, the follow-up after an operation, and errors handed back as text. Most cases go
// through the command table; others call in_slot and with_follow_up directly with small operations
// of their own. They share the job marks in state, which the tests take and release by hand to
// play a running job or to prove that a command let go of its mark.
class Frame : public Local {
 protected:
  void SetUp() override {
    support::init_repo(dir, {{"a.txt", "a\n"}});
    support::write_file(dir / "a.txt", "changed\n");
  }
  // The path goes out exactly as given, because its text is also the key of the busy mark.
  json::Json stage(const std::string& path) { return {{"path", path}, {"paths", {"a.txt"}}}; }
};

TEST_F(Frame, EdgeCases) {
  const std::string p = dir.string();
  struct Case {
    std::string name;
    std::function<void()> run;
  };
  // The cases run in order on one repository and one state, so each has to release the marks it
  // takes, or later cases would be answered with the busy text.
  std::vector<Case> cases = {
      {"a held mark answers the busy text with the path as sent",
       [&] {
         ASSERT_TRUE(state.jobs.try_start(p));
         EXPECT_EQ(err("stage_paths", stage(p)), "a job is already running for " + p);
         // The refused request must not have staged anything.
         EXPECT_EQ(git({"diff", "--cached", "--name-only"}), "");
         state.jobs.finish(p);
         EXPECT_EQ(ok("stage_paths", stage(p)).message, "Staged a.txt.");
       }},
      {"the mark is released after a failing operation",
       [&] {
         EXPECT_EQ(
             err("create_commit",
                 {{"path", p}, {"summary", " "}, {"description", ""}, {"authorName", "N"}, {"authorEmail", "e@x"}}),
             "the commit summary must not be empty");
         // Taking the mark works only if the failed command gave it back.
         EXPECT_TRUE(state.jobs.try_start(p));
         state.jobs.finish(p);
       }},
      {"the mark is released when the operation throws",
       [&] {
         // An exception passes through to the caller instead of becoming an error answer, and the
         // mark still has to be freed on the way out.
         EXPECT_THROW(commands::in_slot(state, p, []() -> commands::DoneResult { throw std::runtime_error("x"); }),
                      std::runtime_error);
         EXPECT_THROW(
             commands::with_follow_up(state, p, []() -> commands::DoneResult { throw std::runtime_error("x"); }),
             std::runtime_error);
         EXPECT_TRUE(state.jobs.try_start(p));
         state.jobs.finish(p);
       }},
      {"a trailing slash is a second, independent key",
       [&] {
         // Keys are compared as text, so "repo/" and "repo" don't block each other although they
         // name the same folder. The second half holds the other spelling to show it both ways.
         ASSERT_TRUE(state.jobs.try_start(p + "/"));
         EXPECT_EQ(ok("stage_paths", stage(p)).message, "Staged a.txt.");
         state.jobs.finish(p + "/");
         ASSERT_TRUE(state.jobs.try_start(p));
         EXPECT_EQ(ok("unstage_paths", stage(p + "/")).message, "Unstaged a.txt.");
         state.jobs.finish(p);
       }},
      {"create_commit without description is refused before anything runs",
       [&] {
         // With the mark held, a busy answer would be expected if decoding came later. The missing
         // key is reported instead, so arguments are decoded before the mark is asked for.
         ASSERT_TRUE(state.jobs.try_start(p));
         EXPECT_EQ(err("create_commit", {{"path", p}, {"summary", "S"}, {"authorName", "N"}, {"authorEmail", "e@x"}}),
                   "invalid args `description` for command `create_commit`: command create_commit missing required "
                   "key description");
         state.jobs.finish(p);
       }},
      {"a wrong type is the decoder's refusal",
       [&] {
         auto e = err("ignore_pattern", {{"path", p}, {"pattern", "x"}, {"local", "yes"}});
         EXPECT_EQ(e.rfind("invalid args `local` for command `ignore_pattern`: ", 0), 0u) << e;
       }},
      {"a follow-up whose submodule listing fails still answers",
       [&] {
         // The folder doesn't exist, so submodules can't be listed there. The operation itself
         // succeeded, and its message and commands must come through unchanged.
         auto nowhere = (t.path() / "not-a-repo").string();
         auto r = commands::with_follow_up(state, nowhere, [] {
           return commands::DoneResult(commands::Done{"done", {"git x"}});
         });
         ASSERT_TRUE(r) << r.error();
         EXPECT_EQ(r->message, "done");
         EXPECT_EQ(r->commands, std::vector<std::string>{"git x"});
         EXPECT_TRUE(state.jobs.try_start(nowhere));
         state.jobs.finish(nowhere);
       }},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A failed ASSERT inside a case returns from that lambda only, so the remaining cases still
    // run.
    c.run();
  }
}

TEST_F(Frame, SecondRequestWhileTheFirstRunsIsRefused) {
  const std::string p = dir.string();
  std::string second;
  auto first = commands::in_slot(state, p, [&]() -> commands::DoneResult {
    // Calling from inside the running operation makes the overlap certain without threads: the
    // mark for p is held until this lambda returns.
    second = err("stage_paths", stage(p));
    return commands::Done{"first", {}};
  });
  ASSERT_TRUE(first);
  EXPECT_EQ(first->message, "first");
  EXPECT_EQ(second, "a job is already running for " + p);
}

}  // namespace

namespace {

TEST(WithSnapshot, NamesTheKeptWorkFirst) {
  commands::Done done{"Reset main to abc1234.", {"git reset --hard abc1234"}};
  EXPECT_EQ(commands::with_snapshot(done, std::nullopt), done);
  // The sentence about the kept work is added after the message, but its command goes in front,
  // since the work has to be kept before the reset overwrites it.
  auto kept = commands::with_snapshot(done, git::KeepPair{"refs/tavrin/wip/5", "git update-ref refs/tavrin/wip/5 ff"});
  EXPECT_EQ(kept.message, "Reset main to abc1234. The uncommitted work is kept as refs/tavrin/wip/5.");
  EXPECT_EQ(kept.commands,
            (std::vector<std::string>{"git update-ref refs/tavrin/wip/5 ff", "git reset --hard abc1234"}));
}

}  // namespace
