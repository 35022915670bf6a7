#pragma once
// The user's answer to a job's question, as the page sends it.
#include <expected>
#include <string>
#include <variant>

#include "secret/secret.hpp"
#include "util/json/json.hpp"

namespace jobs {

struct AnswerDto {
  struct Passphrase {
    secret::Secret passphrase;
  };
  struct TrustHost {
    bool trust = false;
  };
  struct Cancel {};

  std::variant<Passphrase, TrustHost, Cancel> value;
};

// Reads {"kind": "passphrase" | "trust_host" | "cancel", ...}. Fields of the
// kind may stand in any order, others are ignored; refusals are the JSON
// reader's message (no position: the answer is one value inside the arguments).
[[nodiscard]] std::expected<AnswerDto, std::string> read_answer(const json::Node& value);

}  // namespace jobs
