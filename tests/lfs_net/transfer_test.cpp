// Batch transfers against the test LFS server, and the copy between two
// stores on this machine.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "lfs/store/store.hpp"
#include "lfs/transfer/transfer.hpp"
#include "support/https_server.hpp"
#include "support/lfs_server.hpp"
#include "support/sshd.hpp"
#include "support/support.hpp"

namespace {

namespace fs = std::filesystem;
using lfs::transfer::Item;
using lfs::transfer::Moved;
using lfs::transfer::Operation;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Each test gets its own server and an empty store under a temporary directory. Objects start on
// one side only, through local() or remote(), and run() moves them to the other; the tests then
// look at the result, the recorded requests and the collected progress lines.
class Transfers : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(root); }
  std::string href() const { return server.http_base() + "/team/repo.git/info/lfs"; }
  lfs::endpoint::Endpoint endpoint(std::string h = {}) const {
    return {lfs::endpoint::Endpoint::Server{h.empty() ? href() : h, std::nullopt}};
  }
  // Puts the content into the local store only. The server doesn't know the object yet, so an
  // upload of the returned item has something to send.
  Item local(const std::string& path, const std::string& content) {
    auto p = lfs::store::store(root, content);
    EXPECT_TRUE(p);
    return {path, p->oid, p->size};
  }
  // The counterpart of local(): the object is on the server only, and the oid is computed here
  // because nothing is written to the local store.
  Item remote(const std::string& path, const std::string& content) {
    server.put_object(support::sha256_hex(content), content);
    return {path, support::sha256_hex(content), content.size()};
  }
  // Progress lines pile up in `lines` over several runs, so a test that checks them after a second
  // run has to clear them first.
  std::expected<Moved, std::string> run(Operation op, const std::vector<Item>& items,
                                        std::optional<std::string> ref = std::nullopt, std::string h = {}) {
    return lfs::transfer::run(endpoint(h), op, std::move(ref), items, root, settings,
                              [this](std::string line) { lines.push_back(std::move(line)); });
  }
  // Matches the text anywhere in the path, not just at its end. A search for "/objects/" plus an
  // oid therefore finds uploads and downloads alike, and the caller tells them apart by method or
  // position. The result holds copies, which stay usable after server.clear().
  std::vector<support::LfsRequest> requests_to(std::string_view suffix) {
    std::vector<support::LfsRequest> out;
    for (auto& r : server.requests())
      if (r.path.find(suffix) != std::string::npos) out.push_back(r);
    return out;
  }
  // A store that never got a tmp directory counts as empty too, because a run may fail before it
  // writes a first byte.
  bool tmp_empty() const {
    std::error_code ec;
    return !fs::exists(root / "tmp", ec) || fs::is_empty(root / "tmp", ec);
  }
  // A batch answer naming one object.
  void answer_batch(const std::string& object_json, int status = 200) {
    // The text lands inside the array brackets as it is, so a caller can also pass two objects
    // joined by a comma, as the duplicate case does.
    server.rule({"POST", "/objects/batch$", status, R"({"objects":[)" + object_json + "]}"});
  }

  support::LfsServer server;
  support::TempDir dir;
  // Built from `dir`, so it must stay declared after it: members are initialised in order of
  // declaration.
  fs::path root = dir / "store";
  hostkeys::KnownHosts hosts;
  // Holds a pointer to `hosts`, not a copy, so a host key recorded there later in a test is seen
  // by the next run.
  lfs::SignInSettings settings{&hosts, {}, {}, std::nullopt, false};
  std::vector<std::string> lines;
};

TEST_F(Transfers, UploadsThenDownloadsWithTheRequestsByteForByte) {
  const Item a = local("b/one.bin", "first object");
  // Shares its oid with `a` under another path. Three items thus stand for two objects, which is
  // why the moved count, the batch body and the progress lines below speak of two.
  const Item dup{"a/same.bin", a.oid, a.size};
  const Item b = local("two.bin", std::string(3000, 'z'));
  auto up = run(Operation::upload, {a, b, dup}, "refs/heads/main");
  ASSERT_TRUE(up) << up.error();
  EXPECT_EQ(*up, (Moved{{}, 2}));
  EXPECT_EQ(server.object(a.oid), "first object");

  auto batches = requests_to("/objects/batch");
  ASSERT_EQ(batches.size(), 1u);
  // The batch lists objects by oid, not in the order they were passed. The hashes decide which
  // comes first, so the test works it out instead of fixing an order.
  const auto& first = a.oid < b.oid ? a : b;
  const auto& second = a.oid < b.oid ? b : a;
  EXPECT_EQ(batches[0].path, "/team/repo.git/info/lfs/objects/batch");
  // Doubled braces are fmt's escape for a single one. The comparison is on the whole text, so
  // indentation, key order and the missing final newline are part of what is checked.
  EXPECT_EQ(batches[0].body, fmt::format(R"({{
  "operation": "upload",
  "transfers": [
    "basic"
  ],
  "ref": {{
    "name": "refs/heads/main"
  }},
  "objects": [
    {{
      "oid": "{}",
      "size": {}
    }},
    {{
      "oid": "{}",
      "size": {}
    }}
  ],
  "hash_algo": "sha256"
}})",
                                         first.oid, first.size, second.oid, second.size));
  EXPECT_EQ(batches[0].header("Accept"), "application/vnd.git-lfs+json");
  EXPECT_EQ(batches[0].header("Content-Type"), "application/vnd.git-lfs+json");
  EXPECT_EQ(batches[0].header("User-Agent"), "tavrin/0.2.0 (Git LFS)");
  auto puts = requests_to("/objects/" + a.oid);
  ASSERT_EQ(puts.size(), 1u);
  EXPECT_EQ(puts[0].method, "PUT");
  EXPECT_EQ(puts[0].body, "first object");
  EXPECT_EQ(puts[0].header("Content-Type"), "application/octet-stream");
  EXPECT_EQ(puts[0].header("X-Object"), a.oid);
  // The total is 12 + 3000 = 3012 bytes, cut to "2 KB". The middle line depends on which object
  // went first: after the small one it reads 12 bytes, after the large one 3000 bytes, which is
  // also "2 KB".
  EXPECT_THAT(lines, ElementsAre("Uploading Git LFS files: 0 of 2, 0 bytes of 2 KB\u2026",
                                 fmt::format("Uploading Git LFS files: 1 of 2, {}\u2026",
                                             first.size == 12 ? "12 bytes of 2 KB" : "2 KB of 2 KB"),
                                 "Uploading Git LFS files: 2 of 2, 2 KB of 2 KB\u2026"));

  // What the server has now needs nothing more; a download brings both back.
  lines.clear();
  // Success with nothing moved: an object the server already holds is neither an error nor
  // counted.
  ASSERT_EQ(run(Operation::upload, {a}), (Moved{{}, 0}));
  // With the whole store gone, the files found afterwards can only come from the download, which
  // also has to create the directories again.
  fs::remove_all(root);
  auto down = run(Operation::download, {dup, b});
  ASSERT_TRUE(down) << down.error();
  EXPECT_EQ(*down, (Moved{{}, 2}));
  EXPECT_EQ(support::read_file(lfs::store::object_path(root, a.oid)), "first object");
  EXPECT_TRUE(tmp_empty());
  // The earlier upload went to the same path and is still in the record, so only the last entry is
  // the download.
  auto gets = requests_to("/objects/" + b.oid);
  ASSERT_FALSE(gets.empty());
  EXPECT_EQ(gets.back().method, "GET");
  EXPECT_EQ(gets.back().header("X-Object"), b.oid);
  // This run was given no ref, and the key is then left out of the body altogether instead of
  // being sent as null or empty.
  EXPECT_EQ(requests_to("/objects/batch").back().body.find("\"ref\""), std::string::npos);
}

TEST_F(Transfers, NothingToMoveSendsNothing) {
  auto got = run(Operation::download, {});
  EXPECT_EQ(got, (Moved{}));
  EXPECT_TRUE(server.requests().empty());
  EXPECT_TRUE(lines.empty());
}

// The same answer can mean different things by direction. For a download, a 404 or a missing
// download action puts the path in the missing list and the run succeeds. For an upload, a 404 is
// an error, while a missing upload action means there is nothing to send, so the run succeeds with
// 0 moved.
TEST_F(Transfers, ObjectErrorsAndMissingActionsEitherWay) {
  const std::string oid(64, 'a');
  const Item item{"a.bin", oid, 5};
  struct Case {
    const char* name;
    Operation op;
    std::string object;  // the batch answer's entry
    std::expected<Moved, std::string> want;
  };
  // The raw strings join to "oid":"aaa…", without braces, so that each case can add its own fields
  // before closing the object.
  const std::string o = R"("oid":")" + oid + R"(")";
  const Case cases[] = {
      {"404 with a message, download", Operation::download, "{" + o + R"(,"error":{"code":404,"message":"gone"}})",
       Moved{{"a.bin"}, 0}},
      {"404 without a message, download", Operation::download, "{" + o + R"(,"error":{"code":404}})",
       Moved{{"a.bin"}, 0}},
      {"404 without a message, upload", Operation::upload, "{" + o + R"(,"error":{"code":404}})",
       std::unexpected(std::string("the LFS server refused a.bin: 404 "))},
      {"another code, download", Operation::download, "{" + o + R"(,"error":{"code":500,"message":"boom"}})",
       std::unexpected(std::string("the LFS server refused a.bin: 500 boom"))},
      {"a message and no code", Operation::download, "{" + o + R"(,"error":{"message":"no"}})",
       std::unexpected(std::string("the LFS server refused a.bin: no"))},
      {"neither code nor message", Operation::upload, "{" + o + R"(,"error":{"code":null,"message":null}})",
       std::unexpected(std::string("the LFS server refused a.bin: "))},
      {"no actions, download", Operation::download, "{" + o + "}", Moved{{"a.bin"}, 0}},
      {"no download action", Operation::download, "{" + o + R"(,"actions":{"upload":{"href":"x"}}})",
       Moved{{"a.bin"}, 0}},
      {"no actions, upload", Operation::upload, "{" + o + "}", Moved{{}, 0}},
      {"only verify, upload", Operation::upload, "{" + o + R"(,"actions":{"verify":{"href":"x"}}})", Moved{{}, 0}},
      {"another object only", Operation::download, R"({"oid":")" + std::string(64, 'b') + R"("})",
       std::unexpected(std::string("the LFS server said nothing about a.bin"))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Drops the rules and the recorded requests of the case before, but not the stored objects:
    // later tests clear the server and still download what remote() put there.
    server.clear();
    answer_batch(c.object);
    EXPECT_EQ(run(c.op, {item}), c.want);
  }
  // An answer without "objects" says nothing either; a null "actions" is unreadable.
  server.clear();
  server.rule({"POST", "/objects/batch$", 200, R"({"transfer":"basic"})"});
  EXPECT_EQ(run(Operation::download, {item}), std::unexpected(std::string("the LFS server said nothing about a.bin")));
  // In turn: a null where an object is expected, an entry without an oid, and the same oid
  // answered twice. Each spoils the whole answer, unlike the entry errors above. Only the start of
  // the text is compared, since the part in brackets differs by cause.
  for (const std::string& bad :
       std::vector<std::string>{"{" + o + R"(,"actions":null})", R"({"size":5})", "{" + o + "," + o + "}"}) {
    server.clear();
    answer_batch(bad);
    auto got = run(Operation::download, {item});
    ASSERT_FALSE(got);
    EXPECT_THAT(got.error(), StartsWith("the LFS server answered something unreadable ("));
  }
  // A missing object lets the next one through.
  server.clear();
  // No rule is set here, so the server answers from its own objects: it has b.bin but not the oid
  // of 64 a's. The run carries on past the missing one and moves the other.
  const Item there = remote("b.bin", "hello");
  auto got = run(Operation::download, {item, there});
  EXPECT_EQ(got, (Moved{{"a.bin"}, 1}));
}

TEST_F(Transfers, ADownloadOfOtherBytesPlacesNothingAndLeavesNoTemporaryFile) {
  const std::string content = "right";
  const std::string oid = support::sha256_hex(content);
  const Item item{"dir/a.bin", oid, content.size()};
  struct Case {
    std::string body;
    std::string written;  // what the size check sees
  };
  // The same length with other bytes, a shorter body, and a longer one cut one byte past the size.
  const Case cases[] = {{"wrong", "wrong"}, {"rig", "rig"}, {"right and then much more", "right "}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    server.clear();
    server.rules({{"POST", "/objects/batch$", 200,
                   R"({"objects":[{"oid":")" + oid + R"(","actions":{"download":{"href":"{base}/bad"}}}]})"},
                  {"GET", "/bad$", 200, "", {{"Content-Type", "application/octet-stream"}}, {}, {}, 0, c.body}});
    EXPECT_EQ(run(Operation::download, {item}),
              std::unexpected(fmt::format("dir/a.bin didn't download whole: {} bytes with sha256 {}, not the 5 bytes "
                                          "expected",
                                          c.written.size(), support::sha256_hex(c.written).substr(0, 12))));
    // Neither a placed object nor a leftover may remain, or a later look into the store could take
    // the wrong bytes for the object.
    EXPECT_FALSE(fs::exists(lfs::store::object_path(root, oid)));
    EXPECT_TRUE(tmp_empty());
  }
}

TEST_F(Transfers, RefusedRequestsAndTheAnonymousNote) {
  const Item there = remote("a.bin", "hello");
  const Item mine = local("m.bin", "mine");
  struct Case {
    const char* name;
    Operation op;
    support::LfsRule rule;
    std::string want;
  };
  // None of these runs signs in, yet the note appears only for a 401 or 403 to the batch request.
  // The same statuses on an object's own GET or PUT name the file instead and carry no note. A
  // batch 500 has none either, as signing in wouldn't change it.
  const Case cases[] = {
      {"batch 401",
       Operation::download,
       {"POST", "/objects/batch$", 401, R"({"message":"who are you"})"},
       "the LFS server answered 401 Unauthorized: who are you (Tavrin signs in to an LFS server over SSH only)"},
      {"batch 403",
       Operation::upload,
       {"POST", "/objects/batch$", 403, ""},
       "the LFS server answered 403 Forbidden (Tavrin signs in to an LFS server over SSH only)"},
      {"batch 500",
       Operation::download,
       {"POST", "/objects/batch$", 500, R"({"message":"down"})"},
       "the LFS server answered 500 Internal Server Error: down"},
      {"download 401",
       Operation::download,
       {"GET", "/objects/", 401, R"({"message":"no"})"},
       "downloading a.bin answered 401 Unauthorized: no"},
      {"upload 403", Operation::upload, {"PUT", "/objects/", 403, ""}, "uploading m.bin answered 403 Forbidden"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.clear();
    server.rule(c.rule);
    // The item has to exist on the sending side: a.bin is on the server for downloads, m.bin in
    // the local store for uploads. Otherwise the run would end before it reached the request the
    // rule refuses.
    EXPECT_EQ(run(c.op, {c.op == Operation::download ? there : mine}), std::unexpected(c.want));
  }
  server.clear();
  // The server now asks for a verify request after the upload. When that one is refused, the whole
  // run fails even though the bytes themselves went through.
  server.set({{"verify_action", true}});
  server.rule({"POST", "/verify/", 404, R"({"message":"not stored"})"});
  EXPECT_EQ(run(Operation::upload, {mine}),
            std::unexpected(std::string("verifying m.bin answered 404 Not Found: not stored")));
  // Nothing listens: the batch request cannot be sent.
  auto got = run(Operation::download, {there}, std::nullopt,
                 "http://127.0.0.1:" + std::to_string(support::closed_port()) + "/x");
  ASSERT_FALSE(got);
  // Only the beginning is fixed; what follows is the HTTP client's own account of the failed
  // connection.
  EXPECT_THAT(got.error(), StartsWith("could not reach the LFS server: "));
}

TEST_F(Transfers, VerifiesWhenAskedAndKeepsAnActionsOwnContentType) {
  server.set({{"verify_action", true}});
  const Item mine = local("m.bin", "verify me");
  ASSERT_EQ(run(Operation::upload, {mine}), (Moved{{}, 1}));
  auto verifies = requests_to("/verify/");
  ASSERT_EQ(verifies.size(), 1u);
  EXPECT_EQ(verifies[0].body, fmt::format("{{\n  \"oid\": \"{}\",\n  \"size\": 9\n}}", mine.oid));
  EXPECT_EQ(verifies[0].header("Accept"), "application/vnd.git-lfs+json");
  EXPECT_EQ(verifies[0].header("Content-Type"), "application/vnd.git-lfs+json");

  server.clear();
  const Item other = local("o.bin", "typed");
  // The action brings its own content type under a name in capitals. Header names don't depend on
  // case, so the client has to recognise it and leave out its default application/octet-stream.
  answer_batch(R"({"oid":")" + other.oid + R"(","actions":{"upload":{"href":"{base}/objects/)" + other.oid +
               R"(","header":{"CONTENT-TYPE":"application/x-custom"}}}})");
  ASSERT_EQ(run(Operation::upload, {other}), (Moved{{}, 1}));
  auto puts = requests_to("/objects/" + other.oid);
  ASSERT_EQ(puts.size(), 1u);
  // Counts the three usual spellings rather than looking up one, because a default sent next to
  // the action's own header would be missed by a single lookup.
  int content_types = 0;
  for (const auto& [k, v] : puts[0].headers)
    if (k == "CONTENT-TYPE" || k == "Content-Type" || k == "content-type") {
      ++content_types;
      EXPECT_EQ(v, "application/x-custom");
    }
  EXPECT_EQ(content_types, 1);
}

TEST_F(Transfers, AnObjectOverTenMebibytesStreamsBothWays) {
  // The extra 7 bytes keep the length off a round block size, so the last piece is a partial one.
  // The bytes filled in below change with their position, 1 at index 1 and 102 at index 100, so
  // lost or shifted data shows in the comparison.
  std::string big(11 * 1024 * 1024 + 7, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 131) >> 7);
  const Item item = local("big.bin", big);
  ASSERT_EQ(run(Operation::upload, {item}), (Moved{{}, 1}));
  EXPECT_EQ(server.object(item.oid), big);
  fs::remove_all(root);
  ASSERT_EQ(run(Operation::download, {item}), (Moved{{}, 1}));
  EXPECT_EQ(support::read_file(lfs::store::object_path(root, item.oid)), big);
}

TEST_F(Transfers, RedirectsNeverGoDownToHttpNorCarrySigningHeadersToAnotherHost) {
  // Makes the client accept the test server's own certificate. Without it the https runs would
  // fail at the handshake, before a redirect came into play.
  util::Override ca(util::test_ca_file(), server.certificate());
  const Item there = remote("a.bin", "hello");
  const std::string secure = server.https_base() + "/team/repo.git/info/lfs";
  // Over https, both answered as the server sent them.
  ASSERT_EQ(run(Operation::download, {there}, std::nullopt, secure), (Moved{{}, 1}));
  fs::remove_all(root);
  server.clear();
  // Keeps the colon with the port, as in ":4321", so it can be put straight after another host
  // name.
  const std::string plain_port = server.http_base().substr(server.http_base().rfind(':'));
  server.rule(
      {"POST", "/objects/batch$", 307, "", {{"Location", "http://127.0.0.1" + plain_port + "/x/objects/batch"}}});
  // The redirect from https to http isn't followed; the 307 itself becomes the answer and is
  // worded like a refusal. The check after it confirms that nothing arrived at the plain address.
  EXPECT_EQ(run(Operation::download, {there}, std::nullopt, secure),
            std::unexpected(std::string("the LFS server answered 307 Temporary Redirect")));
  EXPECT_EQ(requests_to("/x/objects/batch").size(), 0u);

  // An action's headers follow a redirect on the same host, not one to another host.
  server.clear();
  const std::string to_same = server.http_base() + "/objects/" + there.oid;
  const std::string to_other = "http://localhost" + plain_port + "/objects/" + there.oid;
  for (const auto& [hop, target] : {std::pair{"/same", to_same}, std::pair{"/other", to_other}}) {
    SCOPED_TRACE(hop);
    fs::remove_all(root);
    server.clear();
    server.rules({{"POST", "/objects/batch$", 200,
                   R"({"objects":[{"oid":")" + there.oid + R"(","actions":{"download":{"href":"{base})" + hop +
                       R"(","header":{"Authorization":"Bearer secret"}}}}]})"},
                  {"GET", std::string(hop) + "$", 302, "", {{"Location", target}}}});
    auto got = run(Operation::download, {there});
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, (Moved{{}, 1}));
    auto landed = requests_to("/objects/" + there.oid);
    // The download succeeds on both hops. What differs is the request that reaches the object: it
    // carries the action's Authorization only if the host stayed the same. The count of one also
    // shows that clear() emptied the record between the two hops.
    ASSERT_EQ(landed.size(), 1u);
    EXPECT_EQ(landed[0].header("Authorization"),
              std::string(hop) == "/same" ? std::optional<std::string>("Bearer secret") : std::nullopt);
  }
}

TEST_F(Transfers, AnOptionTheClientRefusesStopsTheRequestBeforeItIsSent) {
  const Item there = remote("a.bin", "hello");
  // libcurl refuses a text longer than its input limit (8 MB): the request must
  // not go on without the certificates it was told to verify against.
  util::Override ca(util::test_ca_file(), fs::path("/" + std::string(8'000'001, 'c')));
  auto got = run(Operation::download, {there});
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(),
            "could not reach the LFS server: the HTTP client refused its option CAINFO (A libcurl "
            "function was given a bad argument)");
  EXPECT_TRUE(server.requests().empty());
  EXPECT_TRUE(tmp_empty());
}

TEST_F(Transfers, AStalledTransferEndsWithTheCouldNotTexts) {
  // Lowers the stall limit to one second, well under the 4.0 given in the two slow rules below, so
  // the client gives up first and the test stays short.
  util::Override stall(lfs::http::test_seam::stall_seconds(), 1L);
  const Item there = remote("a.bin", "hello");
  server.rules({{"POST", "/objects/batch$", 200,
                 R"({"objects":[{"oid":")" + there.oid + R"(","actions":{"download":{"href":"{base}/slow"}}}]})"},
                {"GET", "/slow$", 200, "hel", {}, {}, 4.0, 2}});
  auto got = run(Operation::download, {there});
  ASSERT_FALSE(got);
  EXPECT_THAT(got.error(), StartsWith("could not download a.bin: "));
  EXPECT_TRUE(tmp_empty());
  server.clear();
  // Now the batch answer stalls instead of the object. No file is concerned yet, so the error
  // speaks of the server, where the one above names a.bin.
  server.rule({"POST", "/objects/batch$", 200, R"({"objects":[]})", {}, {}, 4.0, 3});
  got = run(Operation::download, {there});
  ASSERT_FALSE(got);
  EXPECT_THAT(got.error(), StartsWith("could not reach the LFS server: "));
}

TEST_F(Transfers, TheStoreCopySkipsWhatIsThereAndReportsCorruptAndAbsentObjects) {
  // The endpoint is given the .git folder, while the objects lie in "lfs" below it; the copy adds
  // that step itself.
  const fs::path other_git = dir / "other" / ".git";
  const fs::path other = other_git / "lfs";
  std::vector<Item> items;
  for (int i = 0; i < 10; ++i) {
    auto p = lfs::store::store(other, fmt::format("object number {}", i));
    ASSERT_TRUE(p);
    items.push_back({fmt::format("f{}.bin", i), p->oid, p->size});
  }
  // The same text gives the same oid, so four of the ten objects are already in the target store.
  // The copy skips them silently: six moved and six lines. The total in those lines stays 10, so
  // the last one reads "6 of 10".
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(lfs::store::store(root, fmt::format("object number {}", i)));
  const lfs::endpoint::Endpoint folder{lfs::endpoint::Endpoint::Local{other_git}};
  auto progress = [this](std::string l) { lines.push_back(std::move(l)); };
  auto got = lfs::transfer::run(folder, Operation::download, std::nullopt, items, root, settings, progress);
  EXPECT_EQ(got, (Moved{{}, 6}));
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines.front(), "Copying Git LFS files: 1 of 10\u2026");
  EXPECT_EQ(lines.back(), "Copying Git LFS files: 6 of 10\u2026");

  // Upload into the other store: a corrupt local object and an absent one are missing, no error.
  const Item corrupt = local("corrupt.bin", "good bytes");
  // The replacement is as long as the original, ten bytes, so a size check can't notice it. The
  // copy has to hash what it reads to keep the bad bytes out of the other store.
  support::write_file(lfs::store::object_path(root, corrupt.oid), "evil bytes");
  const Item absent{"absent.bin", std::string(64, 'c'), 3};
  const Item fine = local("fine.bin", "fine");
  lines.clear();
  got = lfs::transfer::run(folder, Operation::upload, std::nullopt, {corrupt, absent, fine}, root, settings, progress);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->moved, 1u);
  // Compared without order, as the copy needn't report missing paths in the order they were
  // passed.
  EXPECT_THAT(got->missing, ::testing::UnorderedElementsAre("corrupt.bin", "absent.bin"));
  EXPECT_FALSE(fs::exists(lfs::store::object_path(other, corrupt.oid)));
  EXPECT_EQ(support::read_file(lfs::store::object_path(other, fine.oid)), "fine");
  EXPECT_TRUE(!fs::exists(other / "tmp") || fs::is_empty(other / "tmp"));
}

TEST(Reporting, LinesGoToTheInnermostSinkOfTheirThreadOnly) {
  std::vector<std::string> outer, inner, elsewhere;
  lfs::report("dropped");
  {
    // The sink lasts as long as the returned object, so it has to be kept in a variable; a
    // discarded result would end the reporting at once.
    auto o = lfs::reporting([&](std::string s) { outer.push_back(std::move(s)); });
    lfs::report("one");
    {
      // Takes over from the outer sink until its block ends, after which "three" goes to the outer
      // one again. Lines aren't passed on to both: "two" shows up only here.
      auto i = lfs::reporting([&](std::string s) {
        inner.push_back(s);
        lfs::report("from inside the sink");  // dropped, not a deadlock
      });
      lfs::report("two");
      // Sinks belong to the thread that set them. The new thread has none, so its line is dropped,
      // even though this thread has two open. Joining at once keeps the line within the inner
      // block.
      std::thread([&] { lfs::report("other thread"); }).join();
    }
    lfs::report("three");
  }
  lfs::report("dropped again");
  EXPECT_EQ(outer, (std::vector<std::string>{"one", "three"}));
  EXPECT_EQ(inner, (std::vector<std::string>{"two"}));
}

// Many objects over an SSH sign-in whose answer expires at once.
TEST_F(Transfers, A101ObjectDownloadSignsInBeforeEachOfItsTwoBatches) {
  support::NoAgent no_agent;
  auto keys = support::make_user_keys(dir / "keys");
  support::LfsAuthenticate script;
  support::SshdOptions o;
  o.path_first = script.folder();
  support::Sshd sshd(keys, o);
  // The host key is recorded as trusted before the run, so the sign-in meets a known server and
  // needs no question to a person.
  hosts.record({hostkeys::Change{hostkeys::Change::Trust{1, hostkeys::How::you(), sshd.address(), sshd.host_key_type(),
                                                         sshd.host_key_base64(), sshd.host_key_fingerprint()}}});
  settings.ssh_key_path = keys.plain;
  // An expiry of 0 leaves the answer no lifetime, so it can't be reused for the second batch. That
  // is why two calls of the script are expected below.
  script.answer(R"({"href":")" + href() + R"(","header":{"Authorization":"RemoteAuth t0k3n"},"expires_in":0})");
  std::vector<Item> items;
  uint64_t total = 0;
  // A batch holds up to 100 objects, so 101 is the smallest number that needs a second. Padding
  // the number to three digits makes each content 11 bytes long, 1111 in total.
  for (int i = 0; i < 101; ++i) {
    items.push_back(remote(fmt::format("f{:03}.bin", i), fmt::format("content {:03}", i)));
    total += items.back().size;
  }
  auto ep = lfs::endpoint::ssh_endpoint(support::Sshd::user(), sshd.address(), static_cast<uint16_t>(sshd.port()),
                                        "team/repo");
  auto got = lfs::transfer::run(ep, Operation::download, "refs/heads/main", items, root, settings,
                                [this](std::string l) { lines.push_back(std::move(l)); });
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->moved, 101u);
  EXPECT_EQ(script.calls(), std::vector<std::string>(2, "[team/repo][download]"));
  auto batches = requests_to("/objects/batch");
  ASSERT_EQ(batches.size(), 2u);
  for (const auto& b : batches) EXPECT_EQ(b.header("Authorization"), "RemoteAuth t0k3n");
  ASSERT_EQ(lines.size(), 103u);
  const std::string all = lfs::transfer::size(total);
  EXPECT_EQ(lines[0], "Downloading Git LFS files: 0 of 101, 0 bytes of " + all + "\u2026");
  EXPECT_EQ(lines[1], "Downloading Git LFS files: 1 of 101, 11 bytes of " + all + "\u2026");
  EXPECT_EQ(lines[100], lines[101]);
  EXPECT_THAT(lines[101], StartsWith("Downloading Git LFS files: 100 of 101, "));
  EXPECT_EQ(lines[102], "Downloading Git LFS files: 101 of 101, " + all + " of " + all + "\u2026");

  // Refused after a sign-in: no anonymous note.
  server.rule({"POST", "/objects/batch$", 403, ""});
  // Same 403 as in the anonymous test, but this request carried a sign-in, so the advice about SSH
  // would be pointless. The separate store keeps the objects already downloaded out of this run.
  EXPECT_EQ(lfs::transfer::run(ep, Operation::download, std::nullopt, {items[0]}, root / "again", settings, {}),
            std::unexpected(std::string("the LFS server answered 403 Forbidden")));
}

}  // namespace
