// The C++ library against the test relay's own implementation (node with
// tweetnacl and node:crypto), through the relay's control channel: a mistake
// made the same way on one side only cannot pass.
#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "fleet_proto/crypto.hpp"
#include "fleet_proto/join.hpp"
#include "fleet_proto/wire.hpp"
#include "support/relay.hpp"
#include "support/script_server.hpp"
#include "support/support.hpp"

using namespace fleet_proto::crypto;
namespace wire = fleet_proto::wire;
using J = nlohmann::json;

namespace {

// Both at() and get() throw on a missing key or a value that is no string, so a malformed reply
// fails the test here instead of turning into an empty box.
Sealed sealed_of(const J& j) { return Sealed{j.at("nonce").get<std::string>(), j.at("data").get<std::string>()}; }
J json_of(const Sealed& s) { return J{{"nonce", s.nonce}, {"data", s.data}}; }

// Changes the fourth character and keeps the length. A and B are both base64 letters, so the text
// still decodes and the refusal has to come from the authentication of the box. The input needs at
// least four characters, because the index isn't checked.
std::string tampered(std::string data) {
  data[3] = data[3] == 'A' ? 'B' : 'A';
  return data;
}

class Relay : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test, so keys, probes and inboxes don't carry over
  // from one test to the next.
  support::TestRelay relay;
};

}  // namespace

TEST_F(Relay, BoxesCrossBothWays) {
  auto mine = BoxKeys::generate();
  auto theirs = relay.control({{"cmd", "keypair"}});
  // Checked before the keys are read: indexing a missing key would give null, and its conversion
  // to a string would throw without showing the relay's reply.
  ASSERT_TRUE(theirs.contains("secret")) << theirs.dump();
  std::string their_secret = theirs["secret"], their_public = theirs["public"];
  const std::string text = "grüße \"quoted\"\n";

  // Sealed in node, opened here.
  auto from_node =
      relay.control({{"cmd", "seal"}, {"secret", their_secret}, {"their", mine.public_b64()}, {"text", text}});
  ASSERT_TRUE(from_node.contains("sealed")) << from_node.dump();
  // A box that doesn't open yields "?", which differs from the text and so fails the comparison.
  EXPECT_EQ(mine.open(their_public, sealed_of(from_node["sealed"])).value_or("?"), text);
  // Reads the same sealed box a second time, so one changed character is the sole difference from
  // the box that has just opened.
  auto bad = sealed_of(from_node["sealed"]);
  bad.data = tampered(bad.data);
  EXPECT_EQ(mine.open(their_public, bad).error(), "could not open: wrong key, or tampered with");

  // Sealed here, opened in node; the empty plaintext too.
  for (const std::string& plain : {text, std::string()}) {
    // The nonce and data that seal() returns go to node unchanged. Node opens them with its own
    // secret and the public key from here, the mirror image of the first half.
    auto s = mine.seal(their_public, plain);
    ASSERT_TRUE(s.has_value());
    auto opened = relay.control(
        {{"cmd", "open"}, {"secret", their_secret}, {"their", mine.public_b64()}, {"sealed", json_of(*s)}});
    // The fallback must not be empty: in the round with the empty plaintext, an error reply
    // without "text" would otherwise pass as a correct answer.
    EXPECT_EQ(opened.value("text", "?"), plain) << opened.dump();
    s->data = tampered(s->data);
    auto refused = relay.control(
        {{"cmd", "open"}, {"secret", their_secret}, {"their", mine.public_b64()}, {"sealed", json_of(*s)}});
    // Both sides have to give the same wording, since the C++ check above expects this very text.
    EXPECT_EQ(refused.value("error", ""), "could not open: wrong key, or tampered with");
  }
}

TEST_F(Relay, MessagesCrossBothWays) {
  auto mine = BoxKeys::generate();
  // The commands below name no secret. What is sealed to server_box then opens in node, so the
  // relay falls back on its own server key.
  const std::string server_box = relay.info()["server_box"];

  // A request sealed here reads in node as the same object.
  wire::ToServer join{wire::ToServer::Join{"ch", "laptop", "pw", "123", "0.2.0"}};
  auto s = mine.seal_json(server_box, join);
  ASSERT_TRUE(s.has_value());
  auto opened = relay.control({{"cmd", "open"}, {"their", mine.public_b64()}, {"sealed", json_of(*s)}});
  // Compared as text and not as parsed JSON, so the order of the keys and the absence of spaces
  // count as well.
  EXPECT_EQ(opened.value("text", "?"),
            R"({"type":"join","challenge":"ch","name":"laptop","password":"pw","code":"123","version":"0.2.0"})");

  // An answer that node seals opens and reads here.
  const std::string welcome =
      R"({"type":"welcome","machine":"laptop","join_string":"j","fleet":[{"name":"laptop","box_key":"k","online":true,"last_seen":5,"version":null,"revoked":false}]})";
  auto answer = relay.control({{"cmd", "seal"}, {"their", mine.public_b64()}, {"text", welcome}});
  // Opens the box and reads the message in one call; a failure of either step ends up in
  // read.error().
  auto read = mine.open_json<wire::FromServer>(server_box, sealed_of(answer["sealed"]));
  ASSERT_TRUE(read.has_value()) << read.error();
  // std::get throws if the message was read as another kind, which fails the test.
  const auto& w = std::get<wire::FromServer::Welcome>(read->value);
  EXPECT_EQ(w.machine, "laptop");
  ASSERT_EQ(w.fleet.size(), 1u);
  // last_seen is optional, and an empty optional compares unequal to 5, so this also shows that
  // the value was present.
  EXPECT_EQ(w.fleet[0].last_seen, 5);
}

TEST_F(Relay, NodeSignedCertificatesPassTheCheck) {
  const std::string sign = relay.info()["server_sign"];
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  // check() takes the current time as an argument, so expiries at and below zero work like one an
  // hour ahead. They show that the number is signed and written the same way on both sides.
  for (int64_t expires : {now + 3600, int64_t{-42}, int64_t{0}}) {
    auto signed_ = relay.control({{"cmd", "sign"}, {"machine", "m1"}, {"session", "s1"}, {"expires", expires}});
    ASSERT_TRUE(signed_.contains("cert")) << signed_.dump();
    const auto& c = signed_["cert"];
    BossCert cert{c["machine"], c["session"], c["expires"].get<int64_t>(), c["signature"]};
    // The signature is made over this text. Comparing it first separates a difference in the text
    // from a difference in the signing.
    EXPECT_EQ(cert.text(), signed_["text"].get<std::string>());
    auto ok = cert.check(sign, "m1", expires - 1);
    EXPECT_TRUE(ok.has_value()) << ok.error();
    // The time is still valid here, so the machine's name is the one thing that can be refused.
    EXPECT_EQ(cert.check(sign, "m2", expires - 1).error(), "the Boss session belongs to another machine");
    // The expiry second itself no longer counts as valid. With -42, the check passes at -43 and
    // fails at -42.
    EXPECT_EQ(cert.check(sign, "m1", expires).error(), "the Boss session has expired: take command again");
  }
  // Read through the wire form, as a relay delivers it inside a "command".
  auto signed_ = relay.control({{"cmd", "sign"}, {"machine", "m1"}, {"session", "s2"}, {"expires", now + 60}});
  auto m = wire::read_text<wire::FromServer>(J{{"type", "command"}, {"cert", signed_["cert"]}}.dump());
  ASSERT_TRUE(m.has_value()) << m.error();
  EXPECT_TRUE(std::get<wire::FromServer::Command>(m->value).cert.check(sign, "m1", now).has_value());
}

TEST_F(Relay, FingerprintsAndOpaqueKeysAgree) {
  const auto& info = relay.info();
  const std::string box = info["server_box"], sign = info["server_sign"];
  // The order of the arguments matters: the box key comes first, then the signing key.
  EXPECT_EQ(fingerprint(box, sign), info["fingerprint"].get<std::string>());
  auto js = fleet_proto::join::JoinString::parse(info["join_string"].get<std::string>());
  ASSERT_TRUE(js.has_value()) << js.error();
  EXPECT_EQ(js->url, "ws://127.0.0.1:" + std::to_string(info["port"].get<int>()));
  EXPECT_EQ(js->fingerprint, fingerprint(box, sign));

  // The pairs cover empty input, a line break inside a key and non-ASCII bytes, where two
  // implementations could join or encode the parts differently. The pair type is spelled out on
  // the first entry because the bare braces after it give the compiler nothing to deduce from.
  for (auto [b, s] : {std::pair<std::string, std::string>{"", ""}, {"a\nb", "ü"}, {box, sign}}) {
    auto node = relay.control({{"cmd", "digest"}, {"kind", "fingerprint"}, {"box", b}, {"sign", s}});
    EXPECT_EQ(node.value("value", "?"), fingerprint(b, s));
  }
  auto keys = BoxKeys::generate();
  // Node receives the secret in base64, while opaque_key() here takes the decoded key, so the
  // decoding is compared along with the digest.
  auto key = key32(keys.secret_b64(), "secret key");
  for (const std::string text : {"", "https://example.com/r.git", "grüße\n#"}) {
    auto node = relay.control({{"cmd", "digest"}, {"kind", "opaque_key"}, {"key", keys.secret_b64()}, {"text", text}});
    EXPECT_EQ(node.value("value", "?"), opaque_key(*key, text)) << text;
  }
}

TEST_F(Relay, TheRelaysFramesReadHere) {
  // The challenge a connection gets first reads as a frame.
  auto text = support::first_ws_message("ws://127.0.0.1:" + std::to_string(relay.info()["port"].get<int>()));
  // The text goes to the parser exactly as it came from the socket, with no help from the control
  // channel.
  auto frame = wire::Frame::parse(text);
  ASSERT_TRUE(frame.has_value()) << frame.error();
  const auto& ch = std::get<wire::Frame::Challenge>(frame->value);
  EXPECT_EQ(ch.server_box, relay.info()["server_box"].get<std::string>());
  // The two keys in the challenge give the published fingerprint, so a client that holds a join
  // string can tell whether it reached the right relay.
  EXPECT_EQ(fingerprint(ch.server_box, ch.server_sign), relay.info()["fingerprint"].get<std::string>());
}

TEST(RelayTls, ServesTheChallengeOverWssWithTheThrowawayCertificate) {
  // Declared before the relay, so it is destroyed after it and the certificate files outlast the
  // server that was given them.
  support::TempDir dir;
  support::make_localhost_certificate(dir / "cert.pem", dir / "key.pem");
  support::TestRelay relay({.tls_cert = dir / "cert.pem", .tls_key = dir / "key.pem"});
  auto tls = relay.info()["tls_join_string"].get<std::string>();
  auto js = fleet_proto::join::JoinString::parse(tls);
  ASSERT_TRUE(js.has_value()) << js.error();
  // The host has to be the name the certificate was made for, not the numeric address the plain
  // URL uses.
  EXPECT_TRUE(js->url.starts_with("wss://localhost:")) << js->url;

  // The client is given the same certificate file that the relay serves.
  auto frame = wire::Frame::parse(support::first_ws_message(js->url, dir / "cert.pem"));
  ASSERT_TRUE(frame.has_value()) << frame.error();
  EXPECT_EQ(fingerprint(std::get<wire::Frame::Challenge>(frame->value).server_box,
                        std::get<wire::Frame::Challenge>(frame->value).server_sign),
            js->fingerprint);
}

// Probe machines steered through the control channel, as tests of the fleet
// client will use them beside it.
TEST_F(Relay, ProbesCallEachOtherThroughTheControlChannel) {
  auto boss = relay.control({{"cmd", "probe"}, {"name", "boss"}});
  ASSERT_EQ(boss["answer"].value("type", ""), "welcome") << boss.dump();
  // This probe is given a canned answer: a call of "status" gets Ok with the branch main. Both
  // probes have to be known to the relay before one can call the other.
  auto member =
      relay.control({{"cmd", "probe"}, {"name", "member"}, {"answers", {{"status", {{"Ok", {{"branch", "main"}}}}}}}});
  ASSERT_EQ(member["answer"].value("type", ""), "welcome") << member.dump();
  auto cmd = relay.control({{"cmd", "probe_command"}, {"probe", "boss"}});
  ASSERT_EQ(cmd["answer"].value("type", ""), "command") << cmd.dump();

  // The certificate the relay issued passes the C++ check for the machine that holds it.
  const auto& c = cmd["answer"]["cert"];
  BossCert cert{c["machine"], c["session"], c["expires"].get<int64_t>(), c["signature"]};
  EXPECT_TRUE(cert.check(relay.info()["server_sign"].get<std::string>(), "boss", std::time(nullptr)).has_value());

  auto reply = relay.control({{"cmd", "probe_call"}, {"probe", "boss"}, {"to", "member"}, {"command", "status"}});
  // The extra parentheses keep the macro from splitting its arguments at the commas inside the
  // braces.
  EXPECT_EQ(reply, (J{{"result", {{"Ok", {{"branch", "main"}}}}}}));
  // The probe holds no answer for this command. The refusal comes back as an Err inside a normal
  // result, not as a failure of the control command.
  auto unknown = relay.control({{"cmd", "probe_call"}, {"probe", "boss"}, {"to", "member"}, {"command", "nope"}});
  EXPECT_EQ(unknown, (J{{"result", {{"Err", "unknown command nope"}}}}));

  auto inbox = relay.control({{"cmd", "probe_inbox"}, {"probe", "member"}});
  // Without this flag, an inbox with no call in it would skip the loop's checks and the test would
  // pass.
  bool saw_call = false;
  for (const auto& m : inbox["inbox"]) {
    // The contains() test has to come first: m is const, and indexing a const object with a
    // missing key is undefined.
    if (!m.contains("peer") || m["peer"]["type"] != "call") continue;
    saw_call = true;
    EXPECT_EQ(m["relay"]["from"], "boss");
    // The relay frame the member got reads here as a frame.
    auto frame = wire::Frame::parse(m["relay"].dump());
    ASSERT_TRUE(frame.has_value()) << frame.error();
    EXPECT_EQ(std::get<wire::Frame::Relay>(frame->value).from, "boss");
  }
  EXPECT_TRUE(saw_call) << inbox.dump();
}

TEST(RelayKeys, KeysFromAFileGiveTheSameServerEveryStart) {
  support::TempDir dir;
  auto box = BoxKeys::generate();
  // The signing key is a fixed run of 32 equal bytes and the box key is newly made. Both are
  // stored in base64.
  support::write_file(dir / "keys.json", J{{"box", box.secret_b64()}, {"sign", b64(std::string(32, '\x05'))}}.dump());
  std::string first_fp;
  // The relay lives inside the loop body, so the first server is gone before the second starts.
  // The first round merely records the fingerprint; the comparison gains its meaning in the
  // second.
  for (int start = 0; start < 2; ++start) {
    support::TestRelay relay({.keys = dir / "keys.json"});
    EXPECT_EQ(relay.info()["server_box"], box.public_b64());
    if (start == 0) first_fp = relay.info()["fingerprint"];
    EXPECT_EQ(relay.info()["fingerprint"], first_fp);
  }
  support::TestRelay fresh;
  // With no key file the relay has other keys, which shows that the equality above came from the
  // file.
  EXPECT_NE(fresh.info()["fingerprint"], first_fp);
}
