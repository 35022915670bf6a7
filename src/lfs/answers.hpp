#pragma once
// Reading what LFS peers answer: JSON in which no object names a key twice,
// at any depth (a repeated key would let two readers see two answers).
#include <string_view>

#include "util/json/json.hpp"

namespace lfs {

// The strict reader's node, or its error; a repeated key anywhere fails with
// "duplicate field `x`" at its position.
[[nodiscard]] json::Result<json::Node> read_answer(std::string_view text);

}  // namespace lfs
