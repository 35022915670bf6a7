// The fleet commands through build/tavrin-cmd, a process of its own, on the real clock.
#include "fleet_client/fixture.hpp"

namespace fleet_test {
namespace {

class Cmd : public ::testing::Test {
 public:
  support::TempDir tmp;
};

support::RunResult tavrin_cmd(const fs::path& data, std::vector<std::string> args) {
  // The program and its data folder go in front, so callers pass just the command and its
  // arguments, or a further option such as --wait-ms before them.
  args.insert(args.begin(), {support::tavrin_cmd_bin(), "--data-dir", data.string()});
  support::RunOptions o;
  o.timeout_ms = 60000;
  return support::run(args, o);
}

TEST_F(Cmd, JoinsThenConnectsAtTheNextStartWithoutKeepingTheSecrets) {
  support::TestRelay::Options o;
  o.password = "correct horse battery staple";
  o.code = "493817";
  support::TestRelay relay(o);
  auto data = tmp.path() / "data";
  // The spaces around the code check that joining accepts a code with blanks at its ends.
  json args = {{"joinString", relay.info()["join_string"]},
               {"name", "cli-box"},
               {"password", o.password},
               {"code", " " + o.code + " "}};
  auto joined = tavrin_cmd(data, {"fleet_join", args.dump()});
  ASSERT_EQ(joined.status, 0) << joined.err;

  // A second process on the same folder has only what the first one stored, so going online shows
  // that the password isn't needed again.
  auto started = tavrin_cmd(data, {"--wait-ms", "3000", "fleet_status", "{}"});
  ASSERT_EQ(started.status, 0) << started.err;
  std::vector<std::string> states;
  std::istringstream lines(started.out);
  for (std::string line; std::getline(lines, line);) {
    // With exceptions off, a line that isn't JSON becomes a discarded value, which is no object
    // and is skipped.
    auto j = json::parse(line, nullptr, false);
    if (j.is_object() && j.value("event", "") == "fleet-status") states.push_back(j["payload"]["state"]);
  }
  ASSERT_GE(states.size(), 2u) << started.out;
  EXPECT_EQ(states[0], "connecting");
  EXPECT_EQ(states[1], "online");

  // Nothing that this machine wrote holds the password or the code.
  std::string everything = joined.out + joined.err + started.out + started.err;
  for (auto& e : fs::recursive_directory_iterator(data))
    if (e.is_regular_file()) everything += support::read_file(e.path());
  // Finding the machine's name shows that the search covers the stored files or output; without it
  // the two absences below would prove nothing.
  EXPECT_NE(everything.find("cli-box"), std::string::npos);
  EXPECT_EQ(everything.find(o.password), std::string::npos);
  EXPECT_EQ(everything.find(o.code), std::string::npos);
}

}  // namespace
}  // namespace fleet_test
