// A job's questions: what each kind of answer yields, waits with and without
// a limit, and which waiting answers a question may take.
#include "remote_jobs/fixture.hpp"

#include <thread>

namespace remote_jobs_test {
namespace {

using jobs::AnswerDto;

hostkeys::TrustQuestion a_new_host(const std::string& host) {
  return hostkeys::TrustQuestion{
      host, "ssh-ed25519", "SHA256:abc", {hostkeys::Situation::NewHost{}}, {hostkeys::Confirmation::NoList{}}};
}

AnswerDto passphrase(const std::string& s) { return AnswerDto{AnswerDto::Passphrase{secret::Secret(s)}}; }
AnswerDto trust(bool yes) { return AnswerDto{AnswerDto::TrustHost{yes}}; }
AnswerDto cancel() { return AnswerDto{AnswerDto::Cancel{}}; }

struct Asker {
  Env env;
  jobs::Sender<AnswerDto> tx;
  jobs::Questions q;
  explicit Asker(jobs::WaitLimit limit = std::nullopt) {
    auto [s, r] = jobs::channel<AnswerDto>();
    tx = s;
    q = jobs::prompts_within("job-1", env.app(), std::make_shared<jobs::Receiver<AnswerDto>>(std::move(r)), limit);
  }
};

TEST(Questions, EachKindOfAnswerYieldsWhatTheQuestionNeeds) {
  struct Case {
    const char* name;
    std::optional<AnswerDto> answer;  // none: the channel closes (or, with a limit, nothing comes)
    bool limited;
    std::optional<std::string> passphrase;
    bool trusted;
  };
  const Case cases[] = {
      {"a passphrase", passphrase("s3cret"), false, "s3cret", false},
      {"an empty passphrase", passphrase(""), false, "", false},
      {"trust", trust(true), false, std::nullopt, true},
      {"no trust", trust(false), false, std::nullopt, false},
      {"cancel", cancel(), false, std::nullopt, false},
      {"the channel closed", std::nullopt, false, std::nullopt, false},
      {"an agent question timing out", std::nullopt, true, std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (bool ask_trust : {false, true}) {
      Asker a(c.limited ? jobs::WaitLimit(20ms) : std::nullopt);
      if (c.answer) {
        a.env.page.on_question = [&](const std::string&, const json::Json&) { a.tx.send(*c.answer); };
      } else if (!c.limited) {
        a.tx = {};
      }
      if (ask_trust) {
        EXPECT_EQ(a.q.trust(a_new_host("example.org")), c.trusted);
      } else {
        auto got = a.q.passphrase("/home/u/.ssh/id_ed25519");
        // Only a passphrase answers a passphrase question.
        bool is_passphrase = c.answer && std::holds_alternative<AnswerDto::Passphrase>(c.answer->value);
        ASSERT_EQ(got.has_value(), is_passphrase);
        if (got) {
          EXPECT_EQ(got->view(), *c.passphrase);
        }
      }
      ASSERT_EQ(a.env.page.kinds("job-1"), (std::vector<std::string>{"question"}));
    }
  }
}

TEST(Questions, TheQuestionsAsTheyReachThePage) {
  Asker a;
  a.env.page.on_question = [&](const std::string&, const json::Json&) { a.tx.send(cancel()); };
  a.q.passphrase(
      fs::path("/keys/\xff"
               "id"));
  a.q.trust(a_new_host("git.example.org"));
  auto events = a.env.page.of("job-1");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0]["question"], json::Json::parse(R"({"kind":"passphrase","key_path":"/keys/\ufffdid"})"));
  EXPECT_EQ(events[1]["question"]["kind"], "trust_host");
  EXPECT_EQ(events[1]["question"]["host"], "git.example.org");
  EXPECT_EQ(events[1]["question"]["situation"], "new_host");
}

TEST(Questions, ASurplusAnswerServesTheNextPassphraseButNeverATrustQuestion) {
  Asker a(jobs::WaitLimit(50ms));
  // Two answers for one question (a double click): the second waits for the next one.
  a.tx.send(passphrase("first"));
  a.tx.send(passphrase("second"));
  EXPECT_EQ(a.q.passphrase("/k")->view(), "first");
  EXPECT_EQ(a.q.passphrase("/k")->view(), "second");

  // A late "trust" meant for another question is not taken for this host.
  a.tx.send(trust(true));
  a.tx.send(passphrase("third"));
  EXPECT_FALSE(a.q.trust(a_new_host("other.example.org")));
  // Nor is anything left over for the questions after it.
  EXPECT_FALSE(a.q.passphrase("/k"));

  // The answer the user gives after seeing the question counts.
  a.env.page.on_question = [&](const std::string&, const json::Json& q) {
    if (q["kind"] == "trust_host") a.tx.send(trust(true));
  };
  a.tx.send(trust(false));
  EXPECT_TRUE(a.q.trust(a_new_host("other.example.org")));
}

}  // namespace
}  // namespace remote_jobs_test
