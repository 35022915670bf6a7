// The locks API against the test LFS server, and the lock cache.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "commands/table/table.hpp"
#include "git/core/handle.hpp"
#include "lfs/locks/locks.hpp"
#include "lfs/store/store.hpp"
#include "lib/state/app_state.hpp"
#include "support/fake_clock.hpp"
#include "support/lfs_server.hpp"
#include "support/support.hpp"
#include "git/core/git_error.hpp"

namespace {

namespace fs = std::filesystem;
using lfs::locks::Lock;
using ::testing::StartsWith;

// Each test gets its own server and a settings object that points at the fixture's own empty known
// hosts. The clients have no SSH remote, so requests go straight to the HTTP address and the hosts
// are never consulted.
class LocksApi : public ::testing::Test {
 protected:
  std::string href() const { return server.http_base() + "/team/repo.git/info/lfs"; }
  // An empty argument stands for the server's own LFS address; a test passes another spelling of
  // it to check how the client normalises it.
  lfs::transfer::Client client(std::string h = {}) {
    return lfs::transfer::Client(h.empty() ? href() : h, std::nullopt);
  }
  // Matches by plain substring, so "/locks?" picks the listings and leaves out "/locks/verify".
  // The requests are copied, which keeps them usable after a later server.clear().
  std::vector<support::LfsRequest> requests_to(std::string_view part) {
    std::vector<support::LfsRequest> out;
    for (auto& r : server.requests())
      if (r.path.find(part) != std::string::npos) out.push_back(r);
    return out;
  }
  support::LfsServer server;
  hostkeys::KnownHosts hosts;
  lfs::SignInSettings settings{&hosts, {}, {}, std::nullopt, false};
};

TEST_F(LocksApi, WithoutVerificationAllListsAndTakesMineFromTheIdsGiven) {
  const std::string mine_id = server.add_lock("a.psd", "Tavrin Tester", "1");
  server.add_lock("b.psd", "Somebody", "2");
  // Both statuses mean that the server has no verification. That is no error: verify succeeds and
  // holds an empty optional, so the outer check passes while the inner one is false.
  for (int status : {404, 501}) {
    SCOPED_TRACE(status);
    // Drops the requests of the previous pass, so that gets[0] below belongs to this status. The
    // two stored locks survive it, as the size check shows.
    server.clear();
    server.set({{"verify_status", status}});
    auto c = client();
    auto v = lfs::locks::verify(c, "refs/heads/main", settings);
    ASSERT_TRUE(v);
    EXPECT_FALSE(*v);
    // Without verification the owner names decide nothing: lock 1 is mine because its id is in the
    // set, and lock 2 is not.
    auto known = lfs::locks::all(c, "refs/heads/main", {mine_id}, settings);
    ASSERT_TRUE(known) << known.error();
    ASSERT_EQ(known->size(), 2u);
    EXPECT_TRUE((*known)[0].mine);
    EXPECT_FALSE((*known)[1].mine);
    auto none = lfs::locks::all(c, std::nullopt, {}, settings);
    ASSERT_TRUE(none);
    for (const auto& l : *none) EXPECT_FALSE(l.mine);
    auto gets = requests_to("/locks?");
    ASSERT_FALSE(gets.empty());
    EXPECT_EQ(gets[0].method, "GET");
    // The ref handed to all does not appear in the listing's address; only verification sends it,
    // in its body.
    EXPECT_EQ(gets[0].path, "/team/repo.git/info/lfs/locks?limit=100");
  }
  // A good first page and a 404 on the second: listed from the start.
  server.clear();
  server.set({{"verify_status", 200}});
  // The trailing 1 lets the first rule answer once, so the request for page p2 falls through to
  // the 404.
  server.rules({{"POST", "/locks/verify$", 200, R"({"ours":[{"id":"9","path":"z.psd"}],"next_cursor":"p2"})", {}, 1},
                {"POST", "/locks/verify$", 404, ""}});
  auto c = client();
  auto v = lfs::locks::verify(c, std::nullopt, settings);
  ASSERT_TRUE(v);
  EXPECT_FALSE(*v);
  server.rules({{"POST", "/locks/verify$", 200, R"({"ours":[{"id":"9","path":"z.psd"}],"next_cursor":"p2"})", {}, 1}});
  // The z.psd of the verified first page must not leak into the result. The plain listing gives
  // the two stored locks, and id 2 marks the second as mine.
  auto listed = lfs::locks::all(c, std::nullopt, {"2"}, settings);
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ((*listed)[0].path, "a.psd");
  EXPECT_FALSE((*listed)[0].mine);
  EXPECT_TRUE((*listed)[1].mine);
}

TEST_F(LocksApi, FollowsCursorsWithTheBodiesAndAddressesByteForByte) {
  // One lock per page forces a second request for the two locks, which is what brings the cursor
  // into play.
  server.set({{"page", 1}});
  server.add_lock("a.psd", "Tavrin Tester", "1");
  server.add_lock("b.psd", "Somebody", "2");
  // The slashes at the end are cut before the path is joined; otherwise the address checked below
  // would hold a run of slashes.
  auto c = client(href() + "//");
  auto verified = lfs::locks::verify(c, "refs/heads/main", settings);
  ASSERT_TRUE(verified && *verified);
  // The count covers both pages, and both the tester's own lock and somebody else's.
  EXPECT_EQ((*verified)->size(), 2u);
  auto bodies = requests_to("/locks/verify");
  ASSERT_EQ(bodies.size(), 2u);
  EXPECT_EQ(bodies[0].path, "/team/repo.git/info/lfs/locks/verify");
  // Compared as exact text, so the two-space indent and the alphabetical order of the keys are
  // part of the contract. The first page has no cursor key at all, rather than an empty one.
  EXPECT_EQ(bodies[0].body, "{\n  \"limit\": 100,\n  \"ref\": {\n    \"name\": \"refs/heads/main\"\n  }\n}");
  EXPECT_EQ(bodies[1].body,
            "{\n  \"cursor\": \"2\",\n  \"limit\": 100,\n  \"ref\": {\n    \"name\": \"refs/heads/main\"\n  }\n}");
  EXPECT_EQ(bodies[0].header("Content-Type"), "application/vnd.git-lfs+json");
  EXPECT_EQ(bodies[0].header("Accept"), "application/vnd.git-lfs+json");

  // A cursor with a slash and a space; an empty one ends the paging.
  server.clear();
  // The narrower rule stands first because the second pattern also matches the request that
  // carries a cursor.
  server.rules({{"GET", "cursor=", 200, R"({"locks":[{"id":"4","path":"d"}],"next_cursor":""})"},
                {"GET", "/locks\\?", 200, R"({"locks":[{"id":"3","path":"c"}],"next_cursor":"a/b c"})"}});
  auto listed = lfs::locks::list(c, {}, settings);
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_EQ(listed->size(), 2u);
  auto gets = requests_to("/locks?");
  ASSERT_EQ(gets.size(), 2u);
  // In a query the slash becomes %2F and the space %20, not a plus sign.
  EXPECT_EQ(gets[1].path, "/team/repo.git/info/lfs/locks?limit=100&cursor=a%2Fb%20c");
  // A GET has no body, so it must not declare a type for one.
  EXPECT_FALSE(gets[0].header("Content-Type"));
  server.clear();
  // Here the paging ends because next_cursor is missing, where the listing above ended on an empty
  // one. Without a ref the body leaves out the whole ref object.
  server.rules({{"POST", "/locks/verify$", 200, R"({"ours":[],"next_cursor":"a/b c"})", {}, 1},
                {"POST", "/locks/verify$", 200, R"({"ours":[]})"}});
  ASSERT_TRUE(lfs::locks::verify(c, std::nullopt, settings));
  auto posts = requests_to("/locks/verify");
  ASSERT_EQ(posts.size(), 2u);
  EXPECT_EQ(posts[0].body, "{\n  \"limit\": 100\n}");
  // Inside JSON the cursor travels as it came; the percent encoding belongs to addresses only.
  EXPECT_EQ(posts[1].body, "{\n  \"cursor\": \"a/b c\",\n  \"limit\": 100\n}");
}

TEST_F(LocksApi, ReadsOwnersAndTimesWithTheirDefaultsAndRefusesLocksWithoutIdOrPath) {
  server.rule({"GET", "/locks\\?", 200,
               R"({"locks":[{"id":"1","path":"a"},{"id":"2","path":"b","owner":null},
                   {"id":"3","path":"c","owner":{}},{"id":"4","path":"d","owner":{"name":""},"locked_at":"t4"},
                   {"id":"5","path":"e","owner":{"name":"Ann"},"locked_at":"2026-01-01T00:00:00Z","extra":1}]})"});
  auto c = client();
  auto got = lfs::locks::list(c, {"5"}, settings);
  ASSERT_TRUE(got) << got.error();
  // A missing owner, a null one, one without a name and one with an empty name all read as
  // "someone", and a missing time becomes an empty string. The time is kept as text, so even "t4"
  // passes. Unknown keys such as "extra" are ignored, and lock 5 is mine through the id given.
  EXPECT_EQ(*got, (std::vector<Lock>{{"1", "a", "someone", "", false},
                                     {"2", "b", "someone", "", false},
                                     {"3", "c", "someone", "", false},
                                     {"4", "d", "someone", "t4", false},
                                     {"5", "e", "Ann", "2026-01-01T00:00:00Z", true}}));
  // In order: no id, no path, text after a complete document, and a key given twice. One bad lock
  // fails the whole listing instead of being skipped.
  for (const char* bad :
       {R"({"locks":[{"path":"a"}]})", R"({"locks":[{"id":"1"}]})", "{} trailing", R"({"locks":[],"locks":[]})"}) {
    SCOPED_TRACE(bad);
    server.clear();
    server.rule({"GET", "/locks\\?", 200, bad});
    auto r = lfs::locks::list(c, {}, settings);
    ASSERT_FALSE(r);
    EXPECT_THAT(r.error(), StartsWith("the LFS server answered something unreadable about locks ("));
  }
}

TEST_F(LocksApi, ARepeatedCursorEndsThePagingInsteadOfAskingForever) {
  server.rules({{"POST", "/locks/verify$", 200, R"({"ours":[],"next_cursor":"same"})"},
                {"GET", "/locks\\?", 200, R"({"locks":[],"next_cursor":"again"})"}});
  auto c = client();
  // The first request has no cursor, the second sends "same" and gets "same" back. That repeat is
  // the error, so exactly two requests go out and no third.
  EXPECT_EQ(lfs::locks::verify(c, std::nullopt, settings).error(),
            (std::string("the LFS server answered something unreadable about locks (the cursor same came "
                         "twice)")));
  EXPECT_EQ(requests_to("/locks/verify").size(), 2u);
  EXPECT_EQ(lfs::locks::list(c, {}, settings),
            std::unexpected(std::string("the LFS server answered something unreadable about locks (the cursor again "
                                        "came twice)")));
}

TEST_F(LocksApi, ReleasesByTheEncodedIdAndWordsRefusals) {
  // The id ends in a two-byte UTF-8 character, so encoding it must give one escape per byte: C3 A9
  // becomes %C3%A9.
  server.add_lock("x.psd", "Tavrin Tester", "1\xC3\xA9");
  auto c = client();
  // The request names the lock by id alone; the file path serves the wording of errors, as the
  // refusal for y.psd shows.
  ASSERT_TRUE(lfs::locks::release(c, "1\xC3\xA9", "x.psd", false, "refs/heads/main", settings));
  auto posts = requests_to("/unlock");
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].path, "/team/repo.git/info/lfs/locks/1%C3%A9/unlock");
  EXPECT_EQ(posts[0].body, "{\n  \"force\": false,\n  \"ref\": {\n    \"name\": \"refs/heads/main\"\n  }\n}");
  EXPECT_TRUE(server.locks().empty());
  server.add_lock("y.psd", "Somebody", "7");
  // The message joins the path, the status with its reason, the server's own words and a hint
  // about signing in. The lock belongs to somebody else, so the server refuses until force is set.
  EXPECT_EQ(lfs::locks::release(c, "7", "y.psd", false, std::nullopt, settings),
            std::unexpected(std::string("unlocking y.psd answered 403 Forbidden: lock is owned by someone else (Tavrin "
                                        "signs in to an LFS server over SSH only)")));
  ASSERT_TRUE(lfs::locks::release(c, "7", "y.psd", true, std::nullopt, settings));
  EXPECT_EQ(requests_to("/unlock").back().body, "{\n  \"force\": true\n}");
  // Unlike 404 and 501, a 500 does not fall back to the plain listing. The failure is reported, so
  // a broken server is not mistaken for one without verification.
  server.rule({"POST", "/locks/verify$", 500, R"({"message":"down"})"});
  EXPECT_EQ(lfs::locks::all(c, std::nullopt, {}, settings),
            std::unexpected(std::string("the LFS server's locks answered 500 Internal Server Error: down")));
}

// Letters, digits and the four marks - . _ ~ pass through, and other bytes become % and two
// uppercase hex digits. The percent sign is escaped too, so encoding a text twice changes it
// twice.
TEST(Encode, KeepsOnlyUnreservedBytes) {
  const std::pair<std::string, std::string> cases[] = {
      {"a/b c", "a%2Fb%20c"}, {"1\xC3\xA9", "1%C3%A9"}, {"Az09-._~", "Az09-._~"}, {"%+&?#", "%25%2B%26%3F%23"}};
  for (const auto& [in, out] : cases) EXPECT_EQ(lfs::locks::encode(in), out);
}

class Cache : public ::testing::Test {
 protected:
  void SetUp() override {
    git::git_init();
    support::init_repo(repo);
  }
  support::FakeCalendar calendar;
  // The git::Repo takes over the raw handle, so a caller must keep it alive while using r.get().
  // EXPECT is used because ASSERT cannot stand in a function that returns a value.
  git::Repo open() {
    git_repository* raw = nullptr;
    EXPECT_EQ(git_repository_open(&raw, repo.c_str()), 0);
    return git::Repo(raw);
  }
  fs::path cache_file() { return repo / ".git" / "lfs" / "tavrin-locks.json"; }
  // Goes through the command table by name, with the arguments as JSON text. Only the state is
  // supplied; the other two context pointers are null, so the command has to work without them.
  commands::Answer command(const std::string& path) {
    lib::AppState state;
    state.data_dir = dir / "data";
    commands::Context ctx{&state, nullptr, nullptr};
    return commands::call(ctx, "lfs_locks", json::compact(json::Json{{"path", path}}));
  }
  // Must stay above repo, whose initialiser reads it; members are built in the order they are
  // declared.
  support::TempDir dir;
  fs::path repo = dir / "repo";
};

TEST_F(Cache, StoresTheListSortedInByteOrderAndReadsItBackStrictly) {
  // The calendar counts milliseconds while the file stores whole seconds, so this becomes
  // 1700000000.
  calendar.set(1'700'000'000'000);
  auto r = open();
  // Given out of order on purpose. In byte order "B" (0x42) comes before "a" (0x61), so B.psd
  // leads, and the two locks on a.psd keep 3 before 4.
  auto stored = lfs::locks::remember(r.get(), {{"1", "b.psd", "Ann", "t1", true},
                                               {"2", "B.psd", "Bob", "", false},
                                               {"3", "a.psd", "Cy", "t3", false},
                                               {"4", "a.psd", "Di", "t4", true}});
  EXPECT_EQ(support::read_file(cache_file()), R"({
  "checked_at": 1700000000,
  "locks": [
    {
      "id": "2",
      "path": "B.psd",
      "owner": "Bob",
      "locked_at": "",
      "mine": false
    },
    {
      "id": "3",
      "path": "a.psd",
      "owner": "Cy",
      "locked_at": "t3",
      "mine": false
    },
    {
      "id": "4",
      "path": "a.psd",
      "owner": "Di",
      "locked_at": "t4",
      "mine": true
    },
    {
      "id": "1",
      "path": "b.psd",
      "owner": "Ann",
      "locked_at": "t1",
      "mine": true
    }
  ]
})");
  // Reading the file back must give the very value that remember returned, time included.
  EXPECT_EQ(lfs::locks::cached(r.get()), stored);
  auto answer = command(repo.string());
  ASSERT_TRUE(answer);
  EXPECT_THAT(json::compact(*answer),
              StartsWith(R"({"checked_at":1700000000,"locks":[{"id":"2","path":"B.psd","owner":"Bob","locked_at":"",)"
                         R"("mine":false},{"id":"3")"));

  // A clock before 1970, and an empty list.
  calendar.set(-5'000);
  // Five seconds before 1970 is stored as null, not as -5, and an empty list still writes a file.
  lfs::locks::remember(r.get(), {});
  EXPECT_EQ(support::read_file(cache_file()), "{\n  \"checked_at\": null,\n  \"locks\": []\n}");
}

TEST_F(Cache, ADamagedCacheOrAFolderThatIsNoRepositoryAnswersTheDefault) {
  auto r = open();
  lfs::locks::remember(r.get(), {{"1", "a", "Ann", "", true}});
  const std::string good = support::read_file(cache_file());
  // Well formed except for the missing "mine", which has no default here: one incomplete lock
  // makes the whole cache unreadable.
  const std::string without_mine = R"({"checked_at":1,"locks":[{"id":"1","path":"a","owner":"x","locked_at":""}]})";
  for (const std::string& damaged :
       {without_mine, good + " trailing", std::string(R"({"checked_at":1})"), std::string("not json"),
        std::string(R"({"checked_at":1,"locks":[],"locks":[]})")}) {
    SCOPED_TRACE(damaged);
    support::write_file(cache_file(), damaged);
    EXPECT_EQ(lfs::locks::cached(r.get()), lfs::locks::Locks{});
    // The command reports a damaged cache as a successful empty answer, not as an error.
    auto answer = command(repo.string());
    ASSERT_TRUE(answer);
    EXPECT_EQ(json::compact(*answer), R"({"checked_at":null,"locks":[]})");
  }
  // "checked_at" may be left out.
  support::write_file(cache_file(), R"({"locks":[]})");
  EXPECT_EQ(lfs::locks::cached(r.get()), lfs::locks::Locks{});
  fs::create_directories(dir / "plain");
  EXPECT_EQ(json::compact(*command((dir / "plain").string())), R"({"checked_at":null,"locks":[]})");
  // An empty path also gets the default. Should the call fail, value_or supplies a JSON null,
  // which makes the comparison fail instead of reading an absent value.
  EXPECT_EQ(command("").value_or(json::Json()), (json::Json{{"checked_at", nullptr}, {"locks", json::Json::array()}}));
  // A call with neither state nor path is an error, unlike a path that leads to no repository.
  EXPECT_FALSE(commands::call(commands::Context{nullptr, nullptr, nullptr}, "lfs_locks", "{}"));
}

}  // namespace
