#pragma once
// The Git library's last error in its own form: "{message}; class={Class} (n); code={Code} (n)",
// without the class when it is none and without the code when it is the generic error.
#include <expected>
#include <string>

namespace git {

std::string git_error(int code);

// The Git library's last message alone, without class or code.
std::string git_message();

// git_error(code) as the failure of an std::expected.
std::unexpected<std::string> lib_error(int code);

// Initialises libgit2 once for the process (safe to call many times).
void git_init();

}  // namespace git
