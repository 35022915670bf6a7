// The registry of connected agents: admission and its limit, ids, labels,
// introduced names and cutting connections.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "mcp/agents.hpp"

namespace {

using mcp::agents::Agent;
using mcp::agents::Agents;
using mcp::agents::Hello;

// Drives the registry directly, without a socket, and fixes what its callers rely on: the ids that
// admission hands out, the labels worked out from hello, client and introduced name, and the tasks
// cancelled when a connection is cut. Ids count up from 1 in each registry, so tests admit agents
// first and then name them by plain numbers. The counting task adds one to a shared counter on
// cancel, which tells a cancelled handle from one merely dropped. It only borrows the counter,
// which must outlive it.
struct CountingTask : mcp::agents::Task {
  std::atomic<int>* cancelled;
  explicit CountingTask(std::atomic<int>* c) : cancelled(c) {}
  void cancel() override { ++*cancelled; }
};

// Fills an agent by hand and bypasses the registry, so the result is the base label without the
// tag that duplicates get.
std::string label_of(const Hello& hello, std::optional<std::string> client = {}, std::optional<std::string> name = {}) {
  Agent a;
  a.hello = hello;
  a.client = std::move(client);
  a.name = std::move(name);
  return mcp::agents::base_label(a);
}

TEST(Labels, BaseLabelsOfEveryKindOfSelfDescription) {
  struct Case {
    Hello hello;
    std::optional<std::string> client;
    std::optional<std::string> name;
    std::string label;
  };
  // The rows fix an order of preference: introduced name, the hello's agent, the client's name,
  // then the word "agent". A trailing "_code_agent" or "_agent" is cut, and a folder adds its last
  // part, so "ranger_agent" in "/home/u/src/web/" gives "ranger · web". A folder made of slashes
  // alone adds nothing.
  const std::vector<Case> cases = {
      {{"scout_code_agent", {}, {}}, {}, {}, "scout"},
      {{"scout_agent", {}, {}}, {}, {}, "scout"},
      {{"ranger_agent", {}, "/home/u/src/web/"}, {}, {}, "ranger · web"},
      {{"ranger_agent", {}, "C:\\work\\api"}, {}, {}, "ranger · api"},
      {{"ranger_agent", {}, {}}, {}, {}, "ranger"},
      {{}, {}, {}, "agent"},
      {{}, "Desk Client", {}, "Desk Client"},
      {{"ranger_agent", {}, {}}, "Desk Client", {}, "ranger"},
      {{"ranger", {}, "/"}, {}, {}, "ranger"},
      {{"ranger", {}, ""}, {}, {}, "ranger"},
      {{"ranger", {}, "///"}, {}, {}, "ranger"},
      {{"scout", {}, "/home/u/web"}, {}, "Review bot", "Review bot"},
      // Agents choose every part; dialogs show it: no controls, no reordering.
      {{"sc\u202eout", {}, "/tmp/a\nb"}, {}, {}, "sc\uFFFDout · a\uFFFDb"},
      {{}, "Desk\x01", {}, "Desk\uFFFD"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(label_of(c.hello, c.client, c.name), c.label)
        << c.hello.agent.value_or("-") << " / " << c.hello.folder.value_or("-");
}

TEST(Admission, IdsStartAtOneAndAreNeverReusedNorSpentOnRefusals) {
  Agents agents([] { return uint64_t{1700000000}; });
  EXPECT_EQ(agents.admit(Hello{"scout_agent", {}, "/src/web"}), 1u);
  EXPECT_EQ(agents.admit(Hello{"scout_agent", {}, "/src/web"}), 2u);
  EXPECT_EQ(agents.admit(Hello{"ranger_agent", {}, {}}), 3u);
  // An empty hello is admitted too and takes the fourth and last place.
  EXPECT_EQ(agents.admit(Hello{}), 4u);
  auto fifth = agents.admit(Hello{"late", {}, {}});
  ASSERT_FALSE(fifth);
  // The refusal lists base labels in admission order: the two equal scouts appear without the tags
  // that label() would give them.
  EXPECT_EQ(fifth.error(),
            "Tavrin already has 4 agents connected (scout · web, scout · web, ranger, agent): close one, or wait for "
            "one to finish.");
  EXPECT_EQ(agents.count(), 4u);

  // Leaving frees a place but not the number: the next agent gets 5, which also shows that the
  // refused one spent no id. A disconnect works the same way, so 6 follows.
  agents.leave(2);
  EXPECT_EQ(agents.admit(Hello{}), 5u);
  EXPECT_TRUE(agents.disconnect(5));
  EXPECT_EQ(agents.admit(Hello{}), 6u);
  std::vector<uint64_t> ids;
  for (const auto& v : agents.list()) ids.push_back(v.id);
  EXPECT_EQ(ids, (std::vector<uint64_t>{1, 3, 4, 6}));
}

TEST(Admission, ViewsKeepTheAdmissionSecondAndWriteTheirFieldsInOrder) {
  uint64_t now = 100;
  Agents agents([&] { return now; });
  ASSERT_EQ(agents.admit(Hello{"ranger_agent", "abcdef", "/home/u/src/web/"}), 1u);
  // The clock is captured by reference, so this moves it for the registry. "since" must still read
  // 100, the second of admission.
  now = 200;
  // Recorded, yet outranked by the name introduced next.
  agents.client(1, "Desk Client");
  ASSERT_TRUE(agents.introduce(1, "Night shift"));
  agents.set_confirmed(1, true);
  auto views = agents.list();
  ASSERT_EQ(views.size(), 1u);
  // Comparing text fixes the order of the keys as well as their values. The folder keeps its
  // trailing slash, as sent.
  EXPECT_EQ(json::compact(mcp::agents::to_json(views[0])),
            R"({"id":1,"label":"Night shift","folder":"/home/u/src/web/","session":"abcdef","confirmed":true,)"
            R"("since":100})");
  EXPECT_EQ(agents.confirmed(1), true);
  EXPECT_EQ(agents.session(1), "abcdef");
  EXPECT_EQ(agents.label(9), std::nullopt);
}

TEST(Labels, DuplicatesCarryTagsThatGoWhenADuplicateLeaves) {
  Agents agents;
  ASSERT_EQ(agents.admit(Hello{"ranger_agent", {}, {}}), 1u);
  ASSERT_EQ(agents.admit(Hello{"other", {}, {}}), 2u);
  // "ranger_agent" and "ranger" differ as sent but shorten to the same base label, so both are
  // tagged; without a session the tag is the id.
  ASSERT_EQ(agents.admit(Hello{"ranger", {}, {}}), 3u);
  EXPECT_EQ(agents.label(1), "ranger #1");
  EXPECT_EQ(agents.label(2), "other");
  EXPECT_EQ(agents.label(3), "ranger #3");
  agents.leave(1);
  EXPECT_EQ(agents.label(3), "ranger");

  // With a session the tag is its first four characters: "7f3a9c" gives "#7f3a", and the shorter
  // "ab" is used whole. The accented session shows that code points are counted, since its four
  // characters take six bytes.
  Agents with_sessions;
  ASSERT_TRUE(with_sessions.admit(Hello{"ranger", "7f3a9c", {}}));
  ASSERT_TRUE(with_sessions.admit(Hello{"ranger", "ab", {}}));
  ASSERT_TRUE(with_sessions.admit(Hello{"ranger", "\u00e9t\u00e9-long", {}}));
  std::vector<std::string> labels;
  for (const auto& v : with_sessions.list()) labels.push_back(v.label);
  EXPECT_EQ(labels, (std::vector<std::string>{"ranger #7f3a", "ranger #ab", "ranger #\u00e9t\u00e9-"}));
}

TEST(Introduce, CleansTheNameAndRefusesBlanks) {
  Agents agents;
  ASSERT_EQ(agents.admit(Hello{"scout", {}, "/home/u/web"}), 1u);
  const std::string seventy(70, 'x');
  struct Case {
    std::string given;
    std::string answer;  // "" for the refusal
  };
  // Runs of white space, Unicode spaces included, become one space and the ends are trimmed before
  // the cut at 60. In the row with 59 y's the space is the 60th code point, so it stays while the
  // word behind it falls away.
  const std::vector<Case> cases = {
      {"  Review   bot  ", "Review bot"},
      {"a\t\n\u00a0\u3000b\u2028c", "a b c"},
      {seventy, std::string(60, 'x')},
      // 60 code points, not bytes; nothing trimmed after the cut.
      {std::string(59, 'y') + " \u00e9tude", std::string(59, 'y') + " "},
      {"Bot\u202e", "Bot\uFFFD"},
      {" \t\u00a0 ", ""},
      {"", ""},
  };
  // The label expected after each row. A refused name must leave the previous one standing, so the
  // rows depend on their order.
  std::string last = "scout · web";
  for (const auto& c : cases) {
    auto r = agents.introduce(1, c.given);
    if (c.answer.empty()) {
      ASSERT_FALSE(r) << c.given;
      EXPECT_EQ(r.error(), "the name must not be empty");
    } else {
      ASSERT_TRUE(r) << c.given;
      EXPECT_EQ(*r, c.answer);
      last = c.answer;
    }
    EXPECT_EQ(agents.label(1), last) << c.given;
  }
  // An unknown id is answered all the same.
  EXPECT_EQ(agents.introduce(42, "Someone"), "Someone");
}

TEST(Cutting, DisconnectAndDisconnectAllCancelTheirTasks) {
  // Declared before the registry and so destroyed after it, while handles may still be held there.
  std::atomic<int> cancelled{0};
  Agents agents;
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(agents.admit(Hello{}));
  agents.serving(1, std::make_shared<CountingTask>(&cancelled));
  agents.serving(2, std::make_shared<CountingTask>(&cancelled));
  // A handle replaced is let go, not cancelled.
  agents.serving(2, std::make_shared<CountingTask>(&cancelled));
  EXPECT_EQ(cancelled, 0);

  EXPECT_FALSE(agents.disconnect(9));
  EXPECT_TRUE(agents.disconnect(1));
  EXPECT_EQ(cancelled, 1);
  // Removed before its task was known: true, and the task that comes later is cut.
  EXPECT_TRUE(agents.disconnect(3));
  // Handing over the task is itself what raises the count from 1 to 2; no second disconnect is
  // made.
  agents.serving(3, std::make_shared<CountingTask>(&cancelled));
  EXPECT_EQ(cancelled, 2);
  agents.leave(2);  // the task itself leaving is not cancelled
  EXPECT_EQ(cancelled, 2);

  // The registry is empty by now, but numbering goes on: these two are 4 and 5, and cutting both
  // takes the count from 2 to 4.
  ASSERT_TRUE(agents.admit(Hello{}));
  ASSERT_TRUE(agents.admit(Hello{}));
  agents.serving(4, std::make_shared<CountingTask>(&cancelled));
  agents.serving(5, std::make_shared<CountingTask>(&cancelled));
  agents.disconnect_all();
  EXPECT_EQ(cancelled, 4);
  EXPECT_EQ(agents.count(), 0u);
  EXPECT_TRUE(agents.list().empty());
}

TEST(Poisoned, OnlyAdmissionFails) {
  std::atomic<int> cancelled{0};
  Agents agents;
  ASSERT_EQ(agents.admit(Hello{"scout", "s1", "/w"}), 1u);
  agents.poison();
  auto r = agents.admit(Hello{});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "agents lock poisoned");
  EXPECT_TRUE(agents.list().empty());
  EXPECT_EQ(agents.count(), 0u);
  EXPECT_EQ(agents.label(1), std::nullopt);
  EXPECT_EQ(agents.session(1), std::nullopt);
  EXPECT_EQ(agents.confirmed(1), std::nullopt);
  EXPECT_FALSE(agents.disconnect(1));
  // Still cleaned and answered, just as for an unknown id.
  EXPECT_EQ(agents.introduce(1, "  New  name "), "New name");
  // Unlike a task that arrives after its agent was disconnected, this one is not cancelled: the
  // count stays 0 to the end.
  agents.serving(1, std::make_shared<CountingTask>(&cancelled));
  agents.client(1, "x");
  agents.set_confirmed(1, true);
  agents.leave(1);
  agents.disconnect_all();
  EXPECT_EQ(cancelled, 0);
}

TEST(HelloRecord, WrittenWithEveryKeyAndReadInBothForms) {
  EXPECT_EQ(json::compact(mcp::agents::hello_json(Hello{"a", {}, "/f"})),
            R"({"agent":"a","folder":"/f","session":null})");
  struct Case {
    std::string text;
    std::optional<Hello> hello;  // none: refused
  };
  // The object form ignores unknown keys and reads a missing key like null. The array form goes by
  // position (agent, session, folder) and must have exactly three entries.
  const std::vector<Case> cases = {
      {R"({"agent":"a","session":"s","folder":"/f","extra":1})", Hello{"a", "s", "/f"}},
      {R"({"agent":null})", Hello{}},
      {R"({})", Hello{}},
      {R"(["a",null,"/f"])", Hello{"a", {}, "/f"}},
      {R"(["a",null])", std::nullopt},
      {R"(["a",null,"/f",null])", std::nullopt},
      {R"({"agent":5})", std::nullopt},
      {R"({"agent":"a","agent":"b"})", std::nullopt},
      {R"("scout")", std::nullopt},
      {R"([1,null,null])", std::nullopt},
  };
  for (const auto& c : cases) {
    auto node = json::parse(c.text);
    // Even the text with a repeated key has to parse, so its refusal comes from read_hello and not
    // from the parser.
    ASSERT_TRUE(node) << c.text;
    auto read = mcp::agents::read_hello(*node);
    if (c.hello) {
      ASSERT_TRUE(read) << c.text << ": " << read.error();
      EXPECT_EQ(*read, *c.hello) << c.text;
    } else {
      EXPECT_FALSE(read) << c.text;
    }
  }
}

}  // namespace
