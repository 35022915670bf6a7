/*
 * Pins the JSON text of frames and messages in both directions. The reading tables parse a text
 * and write the result again, so one string shows field order, defaults and dropped keys, while
 * faulty input is matched by the start of its error. Further tests build values directly and
 * compare the written bytes or the debug text, without going through the reader. Frames are read
 * by their own parse(), whose errors begin with "not a frame: "; the other kinds go through
 * read_text() and carry no such prefix.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fleet_proto/wire.hpp"

using namespace fleet_proto::wire;

namespace {

// A sealed box with its keys in the order they are written, so the same text can stand in the
// input and in the expected output.
const std::string S = R"({"nonce":"n","data":"d"})";

// These overloads give the tables one name for writing the three message kinds. Frames don't need
// one, since they have text().
std::string written(const FromServer& m) { return json::compact(to_json(m)); }
std::string written(const Peer& m) { return json::compact(to_json(m)); }
std::string written(const ToServer& m) { return json::compact(to_json(m)); }

// Spaces are not fixed in the debug text; the values here hold none.
std::string squeezed(std::string s) {
  // Spaces inside quoted values go too, so a debug text has to be squeezed on both sides before it
  // is compared.
  std::erase(s, ' ');
  return s;
}

// The first character of expected picks the check: a brace means the input must be read, and other
// text means it must be refused. An expected error therefore can't begin with a brace.
struct Case {
  std::string name;
  std::string input;
  std::string expected;  // the frame written again, or the start of the error
};

// Reads each text and either writes it again (key order fixed by the tables,
// defaults filled in) or expects the error text.
template <class Read>
void check_table(const std::vector<Case>& cases, Read read) {
  // read has to return an expected whose value is the rewritten text and whose error is the
  // message. This keeps the loop free of the type being tested.
  for (const auto& c : cases) {
    auto got = read(c.input);
    if (c.expected.starts_with("{")) {
      // A failed ASSERT returns from this helper alone. The rest of the table is skipped, but the
      // calling test goes on, so a second table after it still runs.
      ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error();
      EXPECT_EQ(*got, c.expected) << c.name;
    } else {
      ASSERT_FALSE(got.has_value()) << c.name << " read as " << *got;
      // Compared by prefix, so details that follow the fixed part don't matter. The malformed row
      // needs no more than "not a frame: ", whatever reason comes after it.
      EXPECT_TRUE(got.error().starts_with(c.expected)) << c.name << ": " << got.error();
    }
  }
}

}  // namespace

TEST(Frames, ReadingTable) {
  // The accepted rows show that type is found wherever it stands and that a key such as type2
  // isn't taken for it. A missing from becomes an empty string and is written, while a missing or
  // null keep is left out. Unknown keys are skipped, at the top level and inside sealed, but a
  // repeated known key is an error, even when both values are the same, as in the row with two
  // types.
  const std::vector<Case> cases = {
      {"relay without from reads an empty from", R"({"type":"relay","id":"i","to":"t","sealed":)" + S + "}",
       R"({"type":"relay","id":"i","from":"","to":"t","sealed":)" + S + "}"},
      {"keep null is absent", R"({"type":"relay","id":"i","from":"f","to":"t","sealed":)" + S + R"(,"keep":null})",
       R"({"type":"relay","id":"i","from":"f","to":"t","sealed":)" + S + "}"},
      {"type last, keys in any order, keep written last",
       R"({"keep":"k","sealed":{"data":"d","nonce":"n"},"to":"t","from":"f","id":"i","type":"relay"})",
       R"({"type":"relay","id":"i","from":"f","to":"t","sealed":)" + S + R"(,"keep":"k"})"},
      {"unknown keys are skipped, white space around the value",
       " \n{\"type\":\"challenge\",\"extra\":[1,{\"a\":2}],\"challenge\":\"c\",\"server_box\":\"b\","
       "\"server_sign\":\"s\",\"type2\":0}\t",
       R"({"type":"challenge","challenge":"c","server_box":"b","server_sign":"s"})"},
      {"to_server", R"({"sealed":{"nonce":"n","data":"d","x":1},"sender":"k","type":"to_server"})",
       R"({"type":"to_server","sender":"k","sealed":)" + S + "}"},
      {"from_server and undelivered", R"({"type":"from_server","sealed":)" + S + "}",
       R"({"type":"from_server","sealed":)" + S + "}"},
      {"raw UTF-8 out, escapes in", R"({"type":"undelivered","id":"\u00e9","reason":"ünterwegs \"x\""})",
       R"({"type":"undelivered","id":"é","reason":"ünterwegs \"x\""})"},

      {"missing id", R"({"type":"relay","to":"t","sealed":)" + S + "}", "not a frame: missing field `id`"},
      {"missing to", R"({"type":"relay","id":"i","from":"f","sealed":)" + S + "}", "not a frame: missing field `to`"},
      {"missing sealed", R"({"type":"relay","id":"i","to":"t"})", "not a frame: missing field `sealed`"},
      {"missing nonce inside sealed", R"({"type":"from_server","sealed":{"data":"d"}})",
       "not a frame: missing field `nonce`"},
      {"missing type", R"({"id":"i","reason":"r"})", "not a frame: missing field `type`"},
      {"a request tag is no frame tag", R"({"type":"hello","challenge":"c","name":"n","version":"v"})",
       "not a frame: unknown variant `hello`, expected one of `challenge`, `to_server`, `from_server`, `relay`, "
       "`undelivered`"},
      {"duplicate field", R"({"type":"undelivered","id":"a","id":"b","reason":"r"})",
       "not a frame: duplicate field `id`"},
      {"duplicate type", R"({"type":"undelivered","id":"a","reason":"r","type":"undelivered"})",
       "not a frame: duplicate field `type`"},
      {"trailing text", R"({"type":"undelivered","id":"a","reason":"r"} x)", "not a frame: trailing characters"},
      {"two values", R"({"type":"undelivered","id":"a","reason":"r"}{})", "not a frame: trailing characters"},
      {"wrong JSON type", R"({"type":"undelivered","id":5,"reason":"r"})",
       "not a frame: invalid type: integer `5`, expected a string"},
      {"keep of the wrong type", R"({"type":"relay","id":"i","to":"t","sealed":)" + S + R"(,"keep":1})",
       "not a frame: invalid type"},
      {"not an object", "[]", "not a frame: invalid type"},
      {"malformed", R"({"type":"undelivered",)", "not a frame: "},
  };
  // One parse and one text() per row: a field lost or misplaced by either of them changes the
  // string that is compared.
  check_table(cases, [](const std::string& in) -> std::expected<std::string, std::string> {
    auto f = Frame::parse(in);
    if (!f) return std::unexpected(f.error());
    return f->text();
  });
}

// Looks at the parsed fields themselves. The rewritten text can't do that for from, because an
// absent and an empty one are both written as "".
TEST(Frames, ParsedFieldsAndAbsentKeep) {
  auto f = Frame::parse(R"({"type":"relay","id":"i","to":"t","sealed":{"nonce":"n","data":"d"}})");
  ASSERT_TRUE(f.has_value()) << f.error();
  const auto& r = std::get<Frame::Relay>(f->value);
  EXPECT_EQ(r.from, "");
  // An absent keep is an empty optional, not an empty string.
  EXPECT_FALSE(r.keep.has_value());
  EXPECT_EQ(r.sealed, (Sealed{"n", "d"}));
}

TEST(Messages, ReadingTable) {
  // The shortest machine entry that is accepted. The next string is the same entry as it is
  // written: the two optional values become null and revoked becomes false.
  const std::string m1 = R"({"name":"m1","box_key":"k","online":true})";
  const std::string m1_full =
      R"({"name":"m1","box_key":"k","online":true,"last_seen":null,"version":null,"revoked":false})";
  // The keys are already in the order of writing, so this text serves as input and as expected
  // output. The negative expiry shows that the number is signed.
  const std::string cert = R"({"machine":"m","session":"s","expires":-3,"signature":"g"})";
  // MachineInfo writes its absent values as null, unlike a frame's keep. A null revoked reads as
  // false, but online has no default. One bad entry makes the whole list fail instead of being
  // dropped. The expiry row uses 9223372036854775808, one more than a signed 64-bit number can
  // hold, and expects an error where a careless reader would wrap or round it.
  const std::vector<Case> from_server = {
      {"MachineInfo defaults", R"({"type":"presence","machine":)" + m1 + "}",
       R"({"type":"presence","machine":)" + m1_full + "}"},
      {"MachineInfo optionals as null",
       R"({"type":"fleet","machines":[{"name":"m1","box_key":"k","online":true,"last_seen":null,"version":null,"revoked":null}]})",
       R"({"type":"fleet","machines":[)" + m1_full + "]}"},
      {"MachineInfo values",
       R"({"type":"welcome","fleet":[{"revoked":true,"version":"0.2","last_seen":1700000000,"online":false,"box_key":"k","name":"m2"}],"join_string":"j","machine":"m2"})",
       R"({"type":"welcome","machine":"m2","join_string":"j","fleet":[{"name":"m2","box_key":"k","online":false,"last_seen":1700000000,"version":"0.2","revoked":true}]})"},
      {"command with a negative expiry", R"({"type":"command","cert":)" + cert + "}",
       R"({"type":"command","cert":)" + cert + "}"},
      {"revoked has no fields", R"({"type":"revoked","extra":1})", R"({"type":"revoked"})"},
      {"MachineInfo without online", R"({"type":"presence","machine":{"name":"m1","box_key":"k"}})",
       "missing field `online`"},
      {"one faulty member spoils the list",
       R"({"type":"fleet","machines":[)" + m1 + R"(,{"name":"m2","box_key":"k","online":"yes"}]})",
       "invalid type: string \"yes\", expected a boolean"},
      {"an expiry beyond 64 bits",
       R"({"type":"command","cert":{"machine":"m","session":"s","expires":9223372036854775808,"signature":"g"}})",
       "invalid value"},
      {"a request tag", R"({"type":"take_command","password":"p","code":"c"})",
       "unknown variant `take_command`, expected one of `welcome`, `refused`, `fleet`, `command`, `presence`, "
       "`revoked`, `error`"},
  };
  // The type given to read_text() sets which tags are known, which is why take_command is refused
  // here although it is a valid request.
  check_table(from_server, [](const std::string& in) -> std::expected<std::string, std::string> {
    auto m = read_text<FromServer>(in);
    if (!m) return std::unexpected(m.error());
    return written(*m);
  });

  // A result must have exactly one key, Ok or Err. What counts is that the key is there, not that
  // its value is set: Ok, args and data may each be null and are written back as null, but leaving
  // out args or data is an error. The nested args keep b before a, so free-form JSON isn't sorted
  // on its way through.
  const std::vector<Case> peer = {
      {"Ok null is a success", R"({"type":"reply","result":{"Ok":null}})", R"({"type":"reply","result":{"Ok":null}})"},
      {"Err", R"({"result":{"Err":"no such repository"},"type":"reply"})",
       R"({"type":"reply","result":{"Err":"no such repository"}})"},
      {"both Ok and Err", R"({"type":"reply","result":{"Ok":1,"Err":"x"}})", "expected an object with exactly one key"},
      {"neither", R"({"type":"reply","result":{}})", "expected an object with exactly one key"},
      {"another key", R"({"type":"reply","result":{"Maybe":1}})", "unknown variant `Maybe`, expected `Ok` or `Err`"},
      {"Err that is no text", R"({"type":"reply","result":{"Err":{}}})", "invalid type: map, expected a string"},
      {"call args null count as present", R"({"type":"call","args":null,"command":"fetch","cert":)" + cert + "}",
       R"({"type":"call","cert":)" + cert + R"(,"command":"fetch","args":null})"},
      {"call args kept as sent",
       R"({"type":"call","cert":)" + cert + R"(,"command":"c","args":{"b":[1,2.5,"ü"],"a":{}}})",
       R"({"type":"call","cert":)" + cert + R"(,"command":"c","args":{"b":[1,2.5,"ü"],"a":{}}})"},
      {"call without args", R"({"type":"call","cert":)" + cert + R"(,"command":"c"})", "missing field `args`"},
      {"event data null", R"({"type":"event","kind":"status","data":null})",
       R"({"type":"event","kind":"status","data":null})"},
      {"event without data", R"({"type":"event","kind":"status"})", "missing field `data`"},
      {"call with a certificate missing its signature",
       R"({"type":"call","cert":{"machine":"m","session":"s","expires":1},"command":"c","args":1})",
       "missing field `signature`"},
  };
  // Runs even if a row of the table above has failed.
  check_table(peer, [](const std::string& in) -> std::expected<std::string, std::string> {
    auto m = read_text<Peer>(in);
    if (!m) return std::unexpected(m.error());
    return written(*m);
  });
}

TEST(Messages, RequestsReadAsTheServerReadsThem) {
  // For revoke, a missing machine and a null one mean the same and both are written as null. For
  // join, an empty code is accepted, but a missing one is an error.
  const std::vector<Case> cases = {
      {"revoke with null", R"({"type":"revoke","machine":null})", R"({"type":"revoke","machine":null})"},
      {"revoke without a machine", R"({"type":"revoke"})", R"({"type":"revoke","machine":null})"},
      {"join with every field", R"({"version":"v","code":"","password":"p","name":"n","challenge":"c","type":"join"})",
       R"({"type":"join","challenge":"c","name":"n","password":"p","code":"","version":"v"})"},
      {"join without its code", R"({"type":"join","challenge":"c","name":"n","password":"p","version":"v"})",
       "missing field `code`"},
      {"a frame tag", R"({"type":"relay"})",
       "unknown variant `relay`, expected one of `join`, `hello`, `get_fleet`, `take_command`, `renew`, "
       "`drop_command`, `revoke`"},
  };
  // The requests are read here as well as written, so the error texts for this direction are
  // pinned too.
  check_table(cases, [](const std::string& in) -> std::expected<std::string, std::string> {
    auto m = read_text<ToServer>(in);
    if (!m) return std::unexpected(m.error());
    return written(*m);
  });
}

// Starts from values built in code, so a mistake that reading and writing share, and that cancels
// out in the tables above, shows here.
TEST(Messages, WrittenBytes) {
  using T = ToServer;
  struct Row {
    ToServer m;
    std::string bytes;
  };
  // The inner braces build the message around one of its alternatives. Empty strings are still
  // written, requests without fields come down to their type, and Revoke without a machine writes
  // null instead of dropping the key.
  const std::vector<Row> rows = {
      {{T::Join{"c", "", "", "", "0.2.0"}},
       R"({"type":"join","challenge":"c","name":"","password":"","code":"","version":"0.2.0"})"},
      {{T::Hello{"c", "Zürich", "v"}}, R"({"type":"hello","challenge":"c","name":"Zürich","version":"v"})"},
      {{T::GetFleet{}}, R"({"type":"get_fleet"})"},
      {{T::TakeCommand{"p \"q\"", "1"}}, R"({"type":"take_command","password":"p \"q\"","code":"1"})"},
      {{T::Renew{}}, R"({"type":"renew"})"},
      {{T::DropCommand{}}, R"({"type":"drop_command"})"},
      {{T::Revoke{}}, R"({"type":"revoke","machine":null})"},
      {{T::Revoke{"m2"}}, R"({"type":"revoke","machine":"m2"})"},
  };
  // EXPECT lets the loop go on, so one run reports all rows that differ.
  for (const auto& r : rows) EXPECT_EQ(written(r.m), r.bytes);

  // std::unexpected selects the error side of the result, which is written under the key Err.
  Peer reply{Peer::Reply{std::unexpected(std::string("bad"))}};
  EXPECT_EQ(written(reply), R"({"type":"reply","result":{"Err":"bad"}})");
  // z stays before a: data is written in the order of insertion. The line break leaves as an
  // escape.
  Peer event{Peer::Event{"job", json::Json::object({{"z", 1}, {"a", "\n"}})}};
  EXPECT_EQ(written(event), R"({"type":"event","kind":"job","data":{"z":1,"a":"\n"}})");
  // The fields are given by position: id, from, to, sealed, keep. The empty from is written all
  // the same, and keep comes last when it has a value.
  Frame relay{Frame::Relay{"i", "", "m2", Sealed{"n", "d"}, "0123456789abcdef0123456789abcdef"}};
  EXPECT_EQ(
      relay.text(),
      R"({"type":"relay","id":"i","from":"","to":"m2","sealed":{"nonce":"n","data":"d"},"keep":"0123456789abcdef0123456789abcdef"})");
  // The {} stands for an absent last_seen, written as null, while the version is present and
  // written as a string.
  EXPECT_EQ(json::compact(to_json(MachineInfo{"m", "k", true, {}, "1", false})),
            R"({"name":"m","box_key":"k","online":true,"last_seen":null,"version":"1","revoked":false})");
}

TEST(Messages, DebugText) {
  // Has one optional empty and one filled, so the rows that use it show both None and Some.
  MachineInfo a{"a", "k", true, std::nullopt, "1.0", false};
  struct Row {
    FromServer m;
    std::string text;
  };
  // A kind without fields is its bare name; the others list their fields in braces. Strings are
  // quoted and escaped, and an optional number reads as Some(7) or None. In the Fleet row the
  // inner braces are an empty list of machines, shown as [].
  const std::vector<Row> rows = {
      {{FromServer::Revoked{}}, "Revoked"},
      {{FromServer::Refused{"wrong \"code\""}}, R"(Refused{reason:"wrong\"code\""})"},
      {{FromServer::Error{"x"}}, R"(Error{message:"x"})"},
      {{FromServer::Presence{a}},
       R"(Presence{machine:MachineInfo{name:"a",box_key:"k",online:true,last_seen:None,version:Some("1.0"),revoked:false}})"},
      {{FromServer::Fleet{{}}}, "Fleet{machines:[]}"},
      {{FromServer::Welcome{"a", "j", {a, MachineInfo{"b", "l", false, 7, std::nullopt, true}}}},
       R"(Welcome{machine:"a",join_string:"j",fleet:[MachineInfo{name:"a",box_key:"k",online:true,last_seen:None,version:Some("1.0"),revoked:false},MachineInfo{name:"b",box_key:"l",online:false,last_seen:Some(7),version:None,revoked:true}]})"},
      {{FromServer::Command{BossCert{"a", "s", -1, "g"}}},
       R"(Command{cert:BossCert{machine:"a",session:"s",expires:-1,signature:"g"}})"},
  };
  // With the spaces gone on both sides, the refusal's text is compared as wrong\"code\", so this
  // loop tests names, order and quoting but not spacing.
  for (const auto& r : rows) EXPECT_EQ(squeezed(debug(r.m)), squeezed(r.text));
  // Fields are separated by a comma and a space, named before a colon and a space.
  EXPECT_NE(debug(FromServer{FromServer::Error{"x"}}).find("message: \"x\""), std::string::npos);
}
