/*
 * Checks how a JSON answer becomes an AnswerDto, and how the Secret that holds a passphrase
 * behaves when copied, moved and wiped. The text is parsed first; read_answer then picks the
 * variant by the kind member and reads the field that variant needs, or returns a message saying
 * what was wrong. Accepted answers are checked by looking into the variant, refused ones by the
 * full message.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "jobs/answer.hpp"

namespace {

// Needs valid JSON, as the parsed node is used in any case. EXPECT is used because ASSERT returns
// without a value, which does not compile in a function that has to return one.
std::expected<jobs::AnswerDto, std::string> read(const std::string& text) {
  auto node = json::parse(text);
  EXPECT_TRUE(node) << text;
  return jobs::read_answer(*node);
}

TEST(AnswerReader, AcceptsTheThreeKinds) {
  // The kind comes last here, so the reader must not count on seeing it before the other fields.
  auto p = read(R"({"passphrase":"s3cret pw","kind":"passphrase"})");
  ASSERT_TRUE(p);
  EXPECT_EQ(std::get<jobs::AnswerDto::Passphrase>(p->value).passphrase.view(), "s3cret pw");

  // An empty passphrase is a valid answer, unlike a missing or null one, which is refused further
  // down.
  auto empty = read(R"({"kind":"passphrase","passphrase":""})");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(std::get<jobs::AnswerDto::Passphrase>(empty->value).passphrase.empty());

  for (bool v : {true, false}) {
    auto t = read(std::string(R"({"kind":"trust_host","trust":)") + (v ? "true" : "false") + R"(,"note":[1]})");
    ASSERT_TRUE(t);
    EXPECT_EQ(std::get<jobs::AnswerDto::TrustHost>(t->value).trust, v);
  }

  // Fields not named by the kind are ignored, whatever their name.
  for (const char* text : {R"({"kind":"cancel"})", R"({"kind":"cancel","passphrase":"x"})",
                           R"({"kind":"cancel","trust":"maybe","extra":{"deep":[null]}})"}) {
    auto c = read(text);
    ASSERT_TRUE(c) << text;
    EXPECT_TRUE(std::holds_alternative<jobs::AnswerDto::Cancel>(c->value)) << text;
  }
}

struct Refusal {
  std::string answer;
  std::string error;
};

// Kinds must match in case, so Cancel is unknown. A repeated field is refused even when both
// values agree, as with the doubled cancel. Without a kind that is what gets reported, even if
// trust is present, and a value that is no object is refused as a whole.
TEST(AnswerReader, RefusalsCarryTheReadersMessage) {
  const std::vector<Refusal> cases = {
      {R"({"kind":"trust_host"})", "missing field `trust`"},
      {R"({"kind":"trust_host","trust":"yes"})", "invalid type: string \"yes\", expected a boolean"},
      {R"({"kind":"trust_host","trust":true,"trust":false})", "duplicate field `trust`"},
      {R"({"kind":"passphrase"})", "missing field `passphrase`"},
      {R"({"kind":"passphrase","passphrase":42})", "invalid type: integer `42`, expected a string"},
      {R"({"kind":"passphrase","passphrase":null})", "invalid type: null, expected a string"},
      {R"({"kind":"passphrase","passphrase":"a","passphrase":"b"})", "duplicate field `passphrase`"},
      {R"({"kind":"skip"})", "unknown variant `skip`, expected one of `passphrase`, `trust_host`, `cancel`"},
      {R"({"kind":"Cancel"})", "unknown variant `Cancel`, expected one of `passphrase`, `trust_host`, `cancel`"},
      {R"({"kind":5})", "invalid type: integer `5`, expected variant identifier"},
      {R"({"kind":"cancel","kind":"cancel"})", "duplicate field `kind`"},
      {R"({"trust":true})", "missing field `kind`"},
      {R"({})", "missing field `kind`"},
      {"null", "invalid type: null, expected internally tagged enum AnswerDto"},
      {"true", "invalid type: boolean `true`, expected internally tagged enum AnswerDto"},
      {"7", "invalid type: integer `7`, expected internally tagged enum AnswerDto"},
      {R"("cancel")", "invalid type: string \"cancel\", expected internally tagged enum AnswerDto"},
      {R"(["cancel"])", "invalid type: sequence, expected internally tagged enum AnswerDto"},
  };
  for (const auto& c : cases) {
    auto r = read(c.answer);
    ASSERT_FALSE(r) << c.answer;
    EXPECT_EQ(r.error(), c.error) << c.answer;
  }
}

TEST(Secrets, CopiesAreIndependentAndMovesLeaveNothingBehind) {
  secret::Secret a("hunter2");
  secret::Secret b = a;
  // Wiping the source must not reach the copy, which it would if the two shared one buffer.
  a.wipe();
  EXPECT_TRUE(a.empty());
  // After a wipe c_str still gives a valid, empty C string.
  EXPECT_STREQ(a.c_str(), "");
  EXPECT_EQ(b.view(), "hunter2");
  EXPECT_STREQ(b.c_str(), "hunter2");
  secret::Secret c = std::move(b);
  EXPECT_TRUE(b.empty());  // NOLINT: moved-from is defined as empty
  EXPECT_EQ(c.view(), "hunter2");
  // Assigning over a secret that already holds text must leave only the new text.
  c = secret::Secret("other");
  EXPECT_EQ(c.view(), "other");
}

}  // namespace
