// The real `tavrin --mcp-bridge` against a stand-in listener (for the exact
// bytes it sends and passes on) and against the endpoint in this process.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <thread>

#include "mcp/bridge.hpp"
#include "mcp/rig.hpp"

namespace {

namespace fs = std::filesystem;
using mcp_test::Client;
using mcp_test::Endpoint;
using mcp_test::RawListener;

// Runs the bridge as a real child process and judges it from outside, by its standard streams, its
// exit status and what reaches the socket. The other side is whatever listens on mcp.sock in the
// data folder: a listener scripted by the test, the full endpoint or another process. It has to
// listen before the child starts, since the bridge gives up with status 1 when nobody does. On
// success a hello goes out, a welcome comes back, and bytes are then copied both ways until one
// side ends. The constant adds the line feed printed after the message.
const std::string kNotRunning = std::string(mcp::bridge::kNotRunning) + "\n";

// Shared by the tests that run the bridge to its end and those that keep it as a live child.
std::vector<std::string> bridge_args(const fs::path& dir) {
  return {support::tavrin_bin(), "--mcp-bridge", "--data-dir=" + dir.string()};
}

support::Child bridge(const fs::path& dir, support::RunOptions o = {}) { return support::Child(bridge_args(dir), o); }

// The bridge's status once it ended by itself; its standard input is closed
// only after it is gone, so an exit here never came from the end of input.
support::RunResult after_exit(support::Child& child, int timeout_ms = 10000) {
  std::string out;
  for (;;) {
    auto l = child.read_line(timeout_ms);
    if (!l) {
      // A timeout leaves the loop as well, but is recorded as a failure here.
      EXPECT_EQ(l.error(), support::Child::ReadEnd::closed) << "the bridge did not end";
      break;
    }
    out += *l + "\n";
  }
  auto r = child.finish({}, 5000);
  // Text without a final line feed is not returned as a line, so it comes from finish: "last
  // words" from a cut connection arrives this way.
  r.out = out + r.out;
  return r;
}

TEST(Bridge, FailsWithItsTextsBeforeTheCopying) {
  support::TempDir t;
  {
    support::RunOptions o;
    // With both variables gone and no --data-dir there is nothing to derive a folder from. That
    // ends with status 2, while a failed connection gives 1.
    o.unset_env = {"HOME", "XDG_DATA_HOME"};
    auto r = support::run({support::tavrin_bin(), "--mcp-bridge"}, o);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "tavrin --mcp-bridge: no data folder on this machine\n");
  }
  // Nobody listens: no file, then a socket file left without its listener.
  fs::create_directories(t / "none");
  auto r = support::run(bridge_args(t / "none"));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, kNotRunning);
  fs::create_directories(t / "stale");
  { RawListener gone(t / "stale" / "mcp.sock"); }
  r = support::run(bridge_args(t / "stale"));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, kNotRunning);
  EXPECT_EQ(r.out, "");

  // Answers that are no welcome.
  struct Case {
    std::string answer;
    std::string err;
  };
  // Only a refusal brings its own text to standard error. Another key, text that is not JSON and a
  // close without an answer all read as not running.
  const std::vector<Case> cases = {
      {"{\"tavrin-refused\":\"full up\"}\n", "tavrin --mcp-bridge: full up\n"},
      {"not json\n", kNotRunning},
      {"{\"tavrin-elsewhere\":1}\n", kNotRunning},
      {"", kNotRunning},
  };
  fs::create_directories(t / "raw");
  RawListener app(t / "raw" / "mcp.sock");
  ASSERT_TRUE(app.listening());
  for (const auto& c : cases) {
    // Runs beside the child because support::run returns only when the bridge has ended, and the
    // bridge waits for this answer.
    std::thread side([&] {
      auto conn = app.accept();
      ASSERT_TRUE(conn);
      ASSERT_TRUE(conn->line());
      conn->send(c.answer);
    });
    auto got = support::run(bridge_args(t / "raw"), support::RunOptions{.timeout_ms = 10000});
    // The thread uses the listener and the row by reference, so it must be done before the next
    // round.
    side.join();
    EXPECT_EQ(got.status, 1) << c.answer;
    EXPECT_EQ(got.err, c.err) << c.answer;
    EXPECT_EQ(got.out, "") << c.answer;
  }
}

TEST(Bridge, SendsItsHelloAndThenCopiesBytesUnchanged) {
  support::TempDir t;
  RawListener app(t / "mcp.sock");
  ASSERT_TRUE(app.listening());
  fs::create_directories(t / "work" / "site");
  support::RunOptions o;
  // The working folder is what the hello reports as "folder".
  o.cwd = t / "work" / "site";
  // A variable that is set but empty counts as absent: the hello carries null for the agent, not
  // "".
  o.extra_env = {{"AI_AGENT", ""}, {"CLAUDE_CODE_SESSION_ID", "s-1"}};
  auto child = bridge(t.path(), o);
  auto conn = app.accept();
  ASSERT_TRUE(conn);
  EXPECT_EQ(conn->line(),
            R"({"tavrin-hello":{"agent":null,"folder":")" + (t / "work" / "site").string() + R"(","session":"s-1"}})");
  // Bytes right behind the welcome, in the same write, belong to the agent.
  ASSERT_TRUE(conn->send("{\"tavrin-welcome\":1}\n{\"behind\":true}\n"));
  EXPECT_EQ(child.read_line(10000), R"({"behind":true})");
  // One line split over two writes must come out as one line, with nothing added at the seam.
  ASSERT_TRUE(conn->send("partial"));
  ASSERT_TRUE(conn->send(" line\n"));
  EXPECT_EQ(child.read_line(10000), "partial line");
  // A request without its final line feed arrives as it is; the end of
  // input ends the bridge at once.
  ASSERT_TRUE(child.write_in(R"({"id":1,"method":"ping"})"));
  child.close_in();
  EXPECT_TRUE(conn->closed());
  EXPECT_EQ(conn->rest(), R"({"id":1,"method":"ping"})");
  auto r = child.finish({}, 5000);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
}

TEST(Bridge, NoVariablesGiveNullsAndACutConnectionEndsIt) {
  support::TempDir t;
  RawListener app(t / "mcp.sock");
  support::RunOptions o;
  o.cwd = t.path();
  // Removed explicitly, as they could be set where the tests run.
  o.unset_env = {"AI_AGENT", "CLAUDE_CODE_SESSION_ID"};
  auto child = bridge(t.path(), o);
  auto conn = app.accept();
  ASSERT_TRUE(conn);
  EXPECT_EQ(conn->line(), R"({"tavrin-hello":{"agent":null,"folder":")" + t.path().string() + R"(","session":null}})");
  // The number in the welcome is not checked against 1. The bytes behind it have no line feed and
  // the connection closes at once, yet they must still be delivered.
  ASSERT_TRUE(conn->send("{\"tavrin-welcome\":7}\nlast words"));
  conn->close();
  // Its input still open, the bridge ends when the application goes.
  auto r = after_exit(child);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "last words");
  EXPECT_EQ(r.err, "");
}

TEST(Bridge, SpeaksToTheEndpointAndIsRefusedAsTheFifth) {
  Endpoint e;
  ASSERT_TRUE(e.start());
  support::TempDir cwd;
  fs::create_directories(cwd / "web");
  support::RunOptions o;
  o.cwd = cwd / "web";
  o.extra_env = {{"AI_AGENT", "scout_code_agent"}};
  o.unset_env = {"CLAUDE_CODE_SESSION_ID"};
  auto child = bridge(e.dir.path(), o);
  // Both requests go in before any reply is read; the replies come back in the same order.
  ASSERT_TRUE(
      child.write_in(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2024-11-05"}})"
                     "\n"
                     R"({"jsonrpc":"2.0","id":2,"method":"ping"})"
                     "\n"));
  auto init = child.read_line(10000);
  ASSERT_TRUE(init);
  EXPECT_NE(init->find(R"("protocolVersion":"2024-11-05")"), std::string::npos) << *init;
  EXPECT_EQ(child.read_line(10000), R"({"id":2,"jsonrpc":"2.0","result":{}})");
  // The label comes from the bridge's own hello: "scout_code_agent" shortened, plus the last part
  // of its working folder.
  EXPECT_EQ(e.agents->label(1), "scout · web");

  // The bridge holds the first place and these three fill the rest. The vector keeps their
  // connections open, and reading each welcome before the next connects fixes the order of names
  // in the refusal.
  std::vector<std::unique_ptr<Client>> more;
  for (const char* name : {"ranger", "mole", "owl"}) {
    more.push_back(std::make_unique<Client>(e.socket()));
    ASSERT_TRUE(more.back()->send(mcp_test::hello(name)));
    ASSERT_TRUE(more.back()->line());
  }
  auto fifth = support::run(bridge_args(e.dir.path()), support::RunOptions{.timeout_ms = 10000});
  EXPECT_EQ(fifth.status, 1);
  EXPECT_EQ(fifth.err,
            "tavrin --mcp-bridge: Tavrin already has 4 agents connected (scout · web, ranger, mole, owl): close one, "
            "or wait for one to finish.\n");

  // Disconnected from the window: the bridge flushes and ends.
  EXPECT_TRUE(e.agents->disconnect(1));
  // The child's input is still open, so only the cut connection can have ended it.
  auto r = after_exit(child);
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(e.agents_become(3));
}

TEST(Bridge, AListenerOfAnotherUserGetsNoHello) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to listen as nobody";
  support::TempDir t;
  // 0711 lets another user pass through the temporary folder without listing it; the inner folder
  // is given away so that user can create the socket there.
  ASSERT_EQ(::chmod(t.path().c_str(), 0711), 0);
  const fs::path dir = t / "theirs";
  fs::create_directories(dir);
  ASSERT_EQ(::chown(dir.c_str(), 65534, 65534), 0);
  // "ready" is printed only once the socket listens, so the bridge cannot come too early. The
  // script then prints the bytes it received, giving up on a silent peer after three seconds.
  const std::string script =
      "import socket,sys\n"
      "s=socket.socket(socket.AF_UNIX)\n"
      "s.bind(sys.argv[1])\n"
      "s.listen(1)\n"
      "print('ready',flush=True)\n"
      "c,_=s.accept()\n"
      "c.settimeout(3)\n"
      "got=b''\n"
      "try:\n"
      "  while True:\n"
      "    d=c.recv(4096)\n"
      "    if not d: break\n"
      "    got+=d\n"
      "except Exception: pass\n"
      "print(repr(got),flush=True)\n";
  support::RunOptions o;
  support::Child theirs({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "/usr/bin/python3", "-c",
                         script, (dir / "mcp.sock").string()},
                        o);
  ASSERT_EQ(theirs.read_line(10000), "ready");
  auto r = support::run(bridge_args(dir), support::RunOptions{.timeout_ms = 10000});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, kNotRunning);
  // The script got past accept, so the bridge did connect, and it left without writing a byte.
  EXPECT_EQ(theirs.read_line(10000), "b''");
}

TEST(Bridge, AnAgentThatStopsReadingEndsItWithoutASignal) {
  support::TempDir t;
  RawListener app(t / "mcp.sock");
  std::thread side([&] {
    auto conn = app.accept();
    ASSERT_TRUE(conn);
    ASSERT_TRUE(conn->line());
    conn->send("{\"tavrin-welcome\":1}\n");
    // Once the reader of the bridge's output is gone.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // A reply sent earlier could land in a pipe that still has a reader, and the failing write
    // would not be exercised.
    while (!fs::exists(t / "reader-gone") && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    conn->send("a reply nobody reads\n");
    // Keeps the connection open while the bridge leaves, so its end is not caused by this side
    // closing first.
    conn->closed(5000);
  });
  // Its input stays open; its output's reader ends at once, and says so once its end is closed.
  auto r = support::run({"bash", "-c",
                         "set -o pipefail; sleep 2 | \"$0\" --mcp-bridge --data-dir=\"$1\" | "
                         "{ exec 0<&-; : > \"$1/reader-gone\"; }",
                         support::tavrin_bin(), t.path().string()},
                        support::RunOptions{.timeout_ms = 20000});
  side.join();
  // With pipefail a failing stage shows in the status: death by SIGPIPE would give 128 + 13 = 141.
  // The sleep keeps the bridge's input open meanwhile, so 0 means it ended by itself.
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
}

}  // namespace
