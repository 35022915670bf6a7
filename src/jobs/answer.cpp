/*
 * Turns the JSON value of a user's answer into a typed AnswerDto. read_answer first finds kind by
 * itself, then goes through the whole object again with json::read_record for the fields of that
 * kind, so kind may stand after them. A failure returns the message alone, with no partly filled
 * answer.
 */
#include "jobs/answer.hpp"

#include <fmt/format.h>

namespace jobs {

namespace {

constexpr std::string_view kExpected = "internally tagged enum AnswerDto";

std::unexpected<std::string> refuse(const json::Error& e) { return std::unexpected(e.message); }

}  // namespace

std::expected<AnswerDto, std::string> read_answer(const json::Node& value) {
  if (!value.is_object()) return refuse(json::invalid_type(value, kExpected));

  const json::Node* kind = nullptr;
  // Runs to the end even after a hit, because a second kind is refused rather than letting one of
  // them win.
  for (const auto& m : value.members) {
    if (m.key != "kind") continue;
    if (kind) return std::unexpected(std::string("duplicate field `kind`"));
    kind = &m.value;
  }
  if (!kind) return std::unexpected(std::string("missing field `kind`"));
  if (!kind->is_string()) return refuse(json::invalid_type(*kind, "variant identifier"));

  if (kind->s == "passphrase") {
    AnswerDto::Passphrase p;
    // Copied straight into the wiped buffer, never through a plain string.
    auto r = json::read_record(value, "struct variant AnswerDto::Passphrase",
                               {{"passphrase", true, [&p](const json::Node& n) -> json::Result<void> {
                                   if (!n.is_string()) return std::unexpected(json::invalid_type(n, "a string"));
                                   p.passphrase = secret::Secret(n.s);
                                   return {};
                                 }}});
    if (!r) return refuse(r.error());
    return AnswerDto{std::move(p)};
  }
  if (kind->s == "trust_host") {
    AnswerDto::TrustHost t;
    auto r = json::read_record(value, "struct variant AnswerDto::TrustHost", {{"trust", true, json::into(t.trust)}});
    if (!r) return refuse(r.error());
    return AnswerDto{t};
  }
  // cancel has no fields, so the rest of the object is not looked at.
  if (kind->s == "cancel") return AnswerDto{AnswerDto::Cancel{}};
  return refuse(json::unknown_variant(*kind, kind->s, {"passphrase", "trust_host", "cancel"}));
}

}  // namespace jobs
