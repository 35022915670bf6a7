#pragma once
// The key that lines one repository up across machines: its origin URL with
// the differences between ways of writing one remote taken out.
#include <string>
#include <string_view>

namespace fleet::remote {

// Equal for the SSH and web forms of one remote, with or without ".git", a
// user name or a trailing slash; a port stays. Pure.
std::string normalise_remote(std::string_view url);

}  // namespace fleet::remote
