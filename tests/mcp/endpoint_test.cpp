// The agent endpoint over a raw Unix-socket client: the first line, the
// serve loop line by line, limits, parallel agents, the socket's rights and
// stopping.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <thread>

#include "agent_tools/caller.hpp"
#include "mcp/rig.hpp"

namespace {

using mcp_test::accepted;
using mcp_test::Client;
using mcp_test::Endpoint;
using mcp_test::hello;
namespace fs = std::filesystem;

// Talks to a running endpoint through raw Unix-socket clients and compares reply lines byte for
// byte, along with the registry and the recorded announcements. A test builds its own endpoint,
// starts it, connects clients and reads each welcome before relying on the admission behind it.
// Lines of one connection are served in order, so a ping sent last proves that the lines before it
// are done and that they left no extra reply. Admission, introduce and initialize each record a
// true, and a false follows when a lone agent goes.
TEST(FirstLine, AHelloIsWelcomedAlsoWhenItsContentIsMalformed) {
  Endpoint e;
  ASSERT_TRUE(e.start());
  Client a(e.socket());
  ASSERT_TRUE(a.send(R"({"tavrin-hello":{"agent":"ranger_agent","session":"s1","folder":"/src/web"}})"
                     "\n"));
  EXPECT_EQ(a.line(), R"({"tavrin-welcome":1})");
  Client b(e.socket());
  // The key alone makes this a hello. Its content cannot be read, so the agent is admitted as if
  // it had said nothing about itself: label "agent", no folder.
  ASSERT_TRUE(b.send(R"({"tavrin-hello":{"agent":5}})"
                     "\n"));
  EXPECT_EQ(b.line(), R"({"tavrin-welcome":2})");
  ASSERT_TRUE(e.changes->wait_for(2));
  auto views = e.agents->list();
  ASSERT_EQ(views.size(), 2u);
  EXPECT_EQ(views[0].label, "ranger · web");
  EXPECT_EQ(views[0].session, "s1");
  EXPECT_EQ(views[1].label, "agent");
  EXPECT_EQ(views[1].folder, std::nullopt);
}

TEST(FirstLine, WithoutAHelloTheFirstLineIsServedAndNoWelcomeComes) {
  Endpoint e;
  ASSERT_TRUE(e.start());
  // No hello here: the line is answered as an ordinary request, and its reply is the first thing
  // the client reads. The client is still admitted and takes a place.
  Client a(e.socket());
  ASSERT_TRUE(a.send(R"({"jsonrpc":"2.0","id":1,"method":"ping"})"
                     "\n"));
  EXPECT_EQ(a.line(), R"({"id":1,"jsonrpc":"2.0","result":{}})");
  EXPECT_EQ(e.agents->count(), 1u);
}

TEST(FirstLine, AFifthAgentGetsOneRefusalLineAndNoChange) {
  Endpoint e;
  ASSERT_TRUE(e.start());
  // Owns the four connections; letting one go would free a place and the fifth would be admitted.
  std::vector<std::unique_ptr<Client>> four;
  for (const char* name : {"scout_agent", "scout_agent", "ranger", "mole"}) {
    four.push_back(std::make_unique<Client>(e.socket()));
    ASSERT_TRUE(four.back()->send(hello(name)));
    ASSERT_TRUE(four.back()->line());
  }
  // All four announcements must be in before the fifth connects, so that the list compared at the
  // end can show that a refusal adds none.
  ASSERT_TRUE(e.changes->wait_for(4));
  Client fifth(e.socket());
  ASSERT_TRUE(fifth.send(hello("late")));
  EXPECT_EQ(fifth.line(), R"({"tavrin-refused":"Tavrin already has 4 agents connected (scout, scout, ranger, mole): )"
                          R"(close one, or wait for one to finish."})");
  EXPECT_TRUE(fifth.closed());
  EXPECT_EQ(fifth.rest(), "");
  EXPECT_EQ(e.changes->now(), std::vector<bool>(4, true));
}

TEST(Serve, OneWriteOfManyLinesGetsExactlyItsRepliesInOrder) {
  Endpoint e;
  ASSERT_TRUE(e.start());
  Client a(e.socket());
  ASSERT_TRUE(a.send(hello("scout")));
  ASSERT_EQ(a.line(), R"({"tavrin-welcome":1})");
  // Eight lines in one write, five replies: the notification, the blank line and the array get
  // none.
  ASSERT_TRUE(a.send(R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
                     "\n"
                     "   \n"
                     "not json\n"
                     R"({"jsonrpc":"2.0","id":"x","method":"ping"})"
                     "\n"
                     R"([{"jsonrpc":"2.0","id":1,"method":"ping"}])"
                     "\n"
                     R"({"jsonrpc":"2.0","id":{"b":1,"a":2},"method":"resources/list"})"
                     "\n"
                     R"({"jsonrpc":"2.0","id":3,"method":5})"
                     "\n"
                     R"({"jsonrpc":"2.0","id":4,"method":"tools/call"})"
                     "\n"));
  // An id comes back whatever its type, with an object's keys sorted: {"b":1,"a":2} returns as
  // {"a":2,"b":1}. A method that is not a string counts as an empty name, so that message ends
  // after the colon.
  const std::vector<std::string> expected = {
      R"({"error":{"code":-32700,"message":"parse error"},"id":null,"jsonrpc":"2.0"})",
      R"({"id":"x","jsonrpc":"2.0","result":{}})",
      R"({"error":{"code":-32601,"message":"method not found: resources/list"},"id":{"a":2,"b":1},"jsonrpc":"2.0"})",
      R"({"error":{"code":-32601,"message":"method not found: "},"id":3,"jsonrpc":"2.0"})",
      R"({"error":{"code":-32602,"message":"params.name is required"},"id":4,"jsonrpc":"2.0"})",
  };
  for (const auto& want : expected) EXPECT_EQ(a.line(), want);
  // Nothing more came for those lines; the connection still serves.
  ASSERT_TRUE(a.send(R"({"jsonrpc":"2.0","id":9,"method":"ping"})"
                     "\n"));
  EXPECT_EQ(a.line(), R"({"id":9,"jsonrpc":"2.0","result":{}})");
}

TEST(Serve, LineEndsAndLengths) {
  Endpoint e;
  ASSERT_TRUE(e.start());
  Client a(e.socket());
  ASSERT_TRUE(a.send(hello("scout")));
  ASSERT_TRUE(a.line());
  // CRLF.
  ASSERT_TRUE(a.send("{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}\r\n"));
  EXPECT_EQ(a.line(), R"({"id":1,"jsonrpc":"2.0","result":{}})");
  // 100 KiB, far beyond one read.
  const std::string big(100 * 1024, 'q');
  ASSERT_TRUE(a.send(R"({"jsonrpc":"2.0","id":2,"method":"ping","params":{"pad":")" + big + "\"}}\n"));
  EXPECT_EQ(a.line(), R"({"id":2,"jsonrpc":"2.0","result":{}})");
  // 17 MiB in one line: a parse error, then the connection closes.
  std::thread flood([&] { a.send(std::string(17u << 20, 'z') + "\n"); });
  // The sender has its own thread so that this one can read while 17 * 2^20 = 17825792 bytes are
  // still going out. Its result is not checked, because the connection may close before all of
  // them are taken.
  EXPECT_EQ(a.line(30000), R"({"error":{"code":-32700,"message":"parse error"},"id":null,"jsonrpc":"2.0"})");
  EXPECT_TRUE(a.closed(30000));
  flood.join();
  // Waits for the count, since the endpoint removes the agent on its own side and not in step with
  // the client.
  EXPECT_TRUE(e.agents_become(0));
  EXPECT_EQ(e.changes->now(), (std::vector<bool>{true, false}));
}

TEST(Serve, IntroduceIsAnsweredByTheConnectionWithOrWithoutAnId) {
  Endpoint e;
  ASSERT_TRUE(e.start());
  Client a(e.socket());
  ASSERT_TRUE(a.send(R"({"tavrin-hello":{"agent":"scout","session":null,"folder":"/w/web"}})"
                     "\n"));
  ASSERT_TRUE(a.line());
  ASSERT_TRUE(a.send(
      R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"introduce","arguments":{"name":"  Review   bot "}}})"
      "\n"));
  // The answer quotes the cleaned name, not the one given, and carries the same sentence as text
  // and as structured content.
  EXPECT_EQ(a.line(),
            "{\"id\":1,\"jsonrpc\":\"2.0\",\"result\":{\"content\":[{\"text\":\"Tavrin shows you as "
            "\u201cReview bot\u201d.\",\"type\":\"text\"}],\"structuredContent\":{\"message\":\"Tavrin shows "
            "you as \u201cReview bot\u201d.\"}}}");
  EXPECT_EQ(e.agents->label(1), "Review bot");
  // A blank name is a tool result marked isError, not a JSON-RPC error. It changes no label but is
  // announced like the others, which makes it one of the four trues below.
  ASSERT_TRUE(
      a.send(R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"introduce","arguments":{"name":""}}})"
             "\n"));
  EXPECT_EQ(a.line(),
            R"({"id":2,"jsonrpc":"2.0","result":{"content":[{"text":"the name must not be empty","type":"text"}],)"
            R"("isError":true}})");
  // Without an id: no reply, and the name holds all the same.
  ASSERT_TRUE(
      a.send(R"({"jsonrpc":"2.0","method":"tools/call","params":{"name":"introduce","arguments":{"name":"Night"}}})"
             "\n"
             R"({"jsonrpc":"2.0","id":3,"method":"ping"})"
             "\n"));
  // The ping's reply comes next, so the introduction without an id got none; it also shows that
  // the name has been handled before the label is read.
  EXPECT_EQ(a.line(), R"({"id":3,"jsonrpc":"2.0","result":{}})");
  EXPECT_EQ(e.agents->label(1), "Night");
  // Admission, then each of the three introductions.
  EXPECT_EQ(e.changes->now(), std::vector<bool>(4, true));
}

TEST(Serve, InitializeNamesTheClientAndIsAnnouncedBeforeItsReply) {
  Endpoint e;
  ASSERT_TRUE(e.start());
  Client a(e.socket());
  // Sent without a hello, so the client's name is the only thing the label can come from.
  ASSERT_TRUE(a.send(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"clientInfo":{"name":"Desk Client"}}})"
                     "\n"));
  auto reply = a.line();
  ASSERT_TRUE(reply);
  // Admission and initialize were both announced by the time the reply came.
  EXPECT_EQ(e.changes->now(), (std::vector<bool>{true, true}));
  // The request names no protocol version, so the endpoint answers with one of its own.
  EXPECT_NE(reply->find(R"("protocolVersion":"2025-06-18")"), std::string::npos);
  EXPECT_EQ(e.agents->label(1), "Desk Client");
  // A title wins; a notification still names the client.
  ASSERT_TRUE(
      a.send(R"({"jsonrpc":"2.0","method":"initialize","params":{"clientInfo":{"name":"n","title":"Desk Title"}}})"
             "\n"
             R"({"jsonrpc":"2.0","id":2,"method":"ping"})"
             "\n"));
  EXPECT_EQ(a.line(), R"({"id":2,"jsonrpc":"2.0","result":{}})");
  EXPECT_EQ(e.agents->label(1), "Desk Title");
}

// Every list of repositories waits until two are being listed at once.
class SlowBackend : public agent_tools_test::FakeBackend {
 public:
  // Guards the fields below. Requests of different connections come in at once, and the test takes
  // it too before reading.
  std::mutex m;
  std::condition_variable cv;
  int inside = 0;
  // The highest number of calls seen inside at the same time.
  int most = 0;
  int calls = 0;
  // Set once and never cleared, so a waiting call is let go even if the other one has already
  // left.
  bool met = false;
  std::vector<std::string> callers;

  std::vector<agent_tools::AllowedRepo> allowed() override {
    std::unique_lock l(m);
    ++inside;
    ++calls;
    most = std::max(most, inside);
    if (inside >= 2) met = true;
    // The label of the agent the call is made for, or "-" where no caller is set.
    callers.push_back(agent_tools::CALLER ? agent_tools::CALLER->label : "-");
    cv.notify_all();
    // Waiting releases the lock, which lets the second call in. Only the first two wait: the third
    // is alpha's second request and might find nobody left to meet. If agents were served one by
    // one, the time limit would end the wait and the test would fail on "most" being 1 instead of
    // hanging.
    if (calls <= 2) cv.wait_for(l, std::chrono::seconds(10), [&] { return met; });
    --inside;
    return {};
  }
};

TEST(Serve, AgentsRunInParallelAndEachAgentsRequestsOneAfterAnother) {
  auto backend = std::make_shared<SlowBackend>();
  Endpoint e(backend);
  ASSERT_TRUE(e.start());
  const std::string call = R"({"jsonrpc":"2.0","id":ID,"method":"tools/call","params":{"name":"list_repositories"}})";
  auto request = [&](int id) {
    std::string r = call;
    // The search is case-sensitive, so it finds the placeholder and not the key "id".
    r.replace(r.find("ID"), 2, std::to_string(id));
    return r + "\n";
  };
  Client a(e.socket()), b(e.socket());
  ASSERT_TRUE(a.send(hello("alpha")));
  ASSERT_TRUE(a.line());
  ASSERT_TRUE(b.send(hello("beta")));
  ASSERT_TRUE(b.line());
  // Two requests of alpha in one write, one of beta.
  ASSERT_TRUE(a.send(request(1) + request(2)));
  ASSERT_TRUE(b.send(request(7)));
  const std::string result =
      R"(,"jsonrpc":"2.0","result":{"content":[{"text":"{\n  \"repositories\": []\n}","type":"text"}],)"
      R"("structuredContent":{"repositories":[]}}})";
  // Alpha's replies must come in the order of its requests, though beta is served meanwhile.
  EXPECT_EQ(a.line(), R"({"id":1)" + result);
  EXPECT_EQ(a.line(), R"({"id":2)" + result);
  EXPECT_EQ(b.line(), R"({"id":7)" + result);
  std::lock_guard l(backend->m);
  EXPECT_EQ(backend->most, 2);  // alpha's second never ran beside its first
  EXPECT_EQ(backend->calls, 3);
  // Which agent reaches the backend first is not fixed, so the names are sorted before comparing.
  std::sort(backend->callers.begin(), backend->callers.end());
  EXPECT_EQ(backend->callers, (std::vector<std::string>{"alpha", "alpha", "beta"}));
}

TEST(Socket, AStaleFileIsReplacedAndTheSocketIsTheOwnersOnly) {
  Endpoint e;
  // A plain file, not a socket, sits at the path before the start; the endpoint has to put its
  // socket in its place.
  support::write_file(e.socket(), "left behind");
  ASSERT_TRUE(e.start());
  struct stat st {};
  ASSERT_EQ(::stat(e.socket().c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  // 07777 drops the file type and keeps the permission bits with setuid, setgid and sticky, so the
  // comparison is exact.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  ASSERT_EQ(::stat(e.dir.path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  Client a(e.socket());
  ASSERT_TRUE(a.send(hello("scout")));
  EXPECT_EQ(a.line(), R"({"tavrin-welcome":1})");
}

TEST(Socket, AFolderOthersCanChangeIsRefused) {
  // Write permission is what counts: 0770 gives it to the group, 0702 to others, 0777 to both.
  for (mode_t mode : {0770u, 0702u, 0777u}) {
    Endpoint e;
    // The folder exists once the endpoint is built and is judged by start, so its mode is changed
    // in between.
    ASSERT_EQ(::chmod(e.dir.path().c_str(), mode), 0);
    auto r = e.start();
    ASSERT_FALSE(r) << mode;
    EXPECT_EQ(r.error(), "could not listen on " + e.socket().string() + ": the folder can be changed by other users");
    EXPECT_FALSE(fs::exists(e.socket()));
  }
}

TEST(Socket, AFolderOfAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the folder away";
  Endpoint e;
  // Only the owner changes here, not the mode, and the answer is the same as for a folder others
  // can write to.
  ASSERT_EQ(::chown(e.dir.path().c_str(), 65534, 65534), 0);
  auto r = e.start();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "could not listen on " + e.socket().string() + ": the folder can be changed by other users");
}

TEST(Socket, APeerOfAnotherUserIsClosedUnreadAndSpendsNoId) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a peer as nobody";
  // Set up before the endpoint, so that the line about the refused connection is captured.
  support::LogCapture log;
  Endpoint e;
  ASSERT_TRUE(e.start());
  // Loosened by hand, so that nobody can reach the socket at all.
  ASSERT_EQ(::chmod(e.dir.path().c_str(), 0711), 0);
  // Connecting takes search permission on the folder and write permission on the socket, so both
  // are opened. It has to follow the start, which leaves the socket at 0600.
  ASSERT_EQ(::chmod(e.socket().c_str(), 0777), 0);
  // Closed before anything is read: the hello may not even go out.
  const std::string peer =
      "import socket,sys\n"
      "s=socket.socket(socket.AF_UNIX)\n"
      "s.connect(sys.argv[1])\n"
      "s.settimeout(10)\n"
      "got=b''\n"
      "try:\n"
      "  s.sendall(b'{\"tavrin-hello\":{\"agent\":\"x\",\"session\":null,\"folder\":null}}\\n')\n"
      "  while True:\n"
      "    d=s.recv(4096)\n"
      "    if not d: break\n"
      "    got+=d\n"
      "except (BrokenPipeError, ConnectionResetError): pass\n"
      "print(repr(got))\n";
  support::RunOptions o;
  o.timeout_ms = 20000;
  // Another process, so that only the peer runs as 65534 while the test stays root. The script
  // swallows a broken pipe or a reset, since the close may overtake its write, and prints what it
  // received: b'' means not even a refusal line.
  auto r = support::run({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "/usr/bin/python3", "-c", peer,
                         e.socket().string()},
                        o);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "b''\n");
  EXPECT_EQ(e.agents->count(), 0u);
  EXPECT_TRUE(e.changes->now().empty());
  EXPECT_NE(log.lines().find("mcp: refused a connection of uid 65534"), std::string::npos) << log.lines();
  Client mine(e.socket());
  ASSERT_TRUE(mine.send(hello("scout")));
  // Id 1 shows that the refused peer used up no number.
  EXPECT_EQ(mine.line(), R"({"tavrin-welcome":1})");
}

TEST(Stop, EndsEveryConnectionAndRemovesTheFile) {
  Endpoint e;
  ASSERT_TRUE(e.start());
  Client served(e.socket());
  ASSERT_TRUE(served.send(hello("scout")));
  ASSERT_EQ(served.line(), R"({"tavrin-welcome":1})");
  // Connected but never heard from before the stop: it has no id and is not in the registry.
  Client silent(e.socket());
  ASSERT_TRUE(silent.connected());
  ASSERT_TRUE(e.changes->wait_for(1));
  // The silent connection is accepted before the endpoint stops.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // A connect succeeds as soon as the connection is queued, before the endpoint takes it. Without
  // this wait the stop could come first, and ending an accepted but silent connection would go
  // untested.
  while (accepted(e.socket()) < 2 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_EQ(accepted(e.socket()), 2u);
  e.stop();
  EXPECT_FALSE(fs::exists(e.socket()));
  EXPECT_TRUE(served.closed());
  // Whether this write succeeds is left open; what matters is that the late hello brings no answer
  // and no admission.
  silent.send(hello("late"));
  EXPECT_TRUE(silent.closed());
  EXPECT_EQ(silent.rest(), "");
  EXPECT_EQ(e.agents->count(), 0u);
  // Only the admission is there: stopping empties the registry without announcing it, unlike a
  // connection that ends while the endpoint runs.
  EXPECT_EQ(e.changes->now(), (std::vector<bool>{true}));
  Client after(e.socket());
  EXPECT_FALSE(after.connected());
}

TEST(Stop, ReturnsWhileAnAnnouncementWaitsForTheListenerSlot) {
  // The window's announcement reads the status under the listener slot's
  // lock, and the slot's holder is the one that stops the endpoint.
  auto slot = std::make_shared<std::mutex>();
  // Who came to the slot last, and how many times anyone did.
  auto comer = std::make_shared<std::atomic<int>>(0);
  auto comings = std::make_shared<std::atomic<int>>(0);
  Endpoint e;
  // The pointers are copied in, so the callback keeps them alive by itself. The thread id is
  // stored before the counter goes up: whoever sees the new count also reads the right thread.
  e.before = [slot, comer, comings](bool) {
    comer->store(support::this_thread_id());
    comings->fetch_add(1);
    std::lock_guard l(*slot);
  };
  ASSERT_TRUE(e.start());
  Client a(e.socket());
  ASSERT_TRUE(a.send(hello("scout")));
  ASSERT_EQ(a.line(), R"({"tavrin-welcome":1})");
  // The admission's announcement must be through the slot before the test takes it, or that one
  // would be blocked instead of the one for initialize.
  ASSERT_TRUE(e.changes->wait_for(1));
  std::unique_lock held(*slot);
  // Read with the slot held and before the request goes out, so a higher count can only come from
  // initialize.
  const int before = comings->load();
  ASSERT_TRUE(a.send(R"({"jsonrpc":"2.0","id":1,"method":"initialize"})"
                     "\n"));
  // The announcement waits for the slot.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (comings->load() == before && std::chrono::steady_clock::now() < until) std::this_thread::yield();
  ASSERT_NE(comings->load(), before);
  // The count goes up just before the lock, so the thread may not be waiting yet. Only once it is
  // parked does the stop meet a blocked announcement.
  ASSERT_TRUE(support::wait_until_parked(comer->load()));
  // Runs on a second thread because this one holds the slot: a stop that waited for the
  // announcement would never return here, and the limit below could not be checked.
  auto stopped = std::async(std::launch::async, [&] { e.stop(); });
  const bool returned = stopped.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  // Released before the result is judged, so that even a stop that did wait can finish and the
  // test ends with a failure, not a hang.
  held.unlock();
  stopped.wait();
  EXPECT_TRUE(returned);
  EXPECT_TRUE(a.closed());
  EXPECT_EQ(e.agents->count(), 0u);
}

}  // namespace
