/*
 * Accepts any repository, null included, and always reports success without touching it.
 */
#include "gitconfig/gitconfig.hpp"

namespace gitconfig {

std::expected<void, std::string> attached(git_repository*) { return {}; }

}  // namespace gitconfig
