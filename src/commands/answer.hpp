#pragma once
// A read command's answer: the error as it came, or the value in the JSON form
// its own namespace gives it (git::to_json, worktrees::to_json, ...).
#include <expected>
#include <string>

#include "lib/shell/dispatcher.hpp"

namespace commands {

template <class T>
[[nodiscard]] Answer answer(const std::expected<T, std::string>& r) {
  if (!r) return std::unexpected(r.error());
  return to_json(*r);
}

}  // namespace commands
