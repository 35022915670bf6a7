/*
 * Keeps one process-wide seam in a function-local static, built on first use.
 */
#include "util/seam.hpp"

namespace util {

Seam<std::optional<std::filesystem::path>>& test_ca_file() {
  static Seam<std::optional<std::filesystem::path>> seam;
  return seam;
}

}  // namespace util
