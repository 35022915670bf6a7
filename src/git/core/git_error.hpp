#pragma once
// The Git library's last error in its own form: "{message}; class={Class} (n); code={Code} (n)",
// without the class when it is none and without the code when it is the generic error.
#include <expected>
#include <functional>
#include <optional>
#include <string>

namespace git {

std::string git_error(int code);

// The Git library's last message alone, without class or code.
std::string git_message();

// git_error(code) as the failure of an std::expected.
std::unexpected<std::string> lib_error(int code);

// Initialises libgit2 once for the process (safe to call many times), then
// applies the settings given so far. It runs when something first needs the
// library, not at start; its TLS certificates wait for tls_ready() (tls.hpp).
void git_init();

// A libgit2 setting (a git_libgit2_opts call answering its code): applied now
// when the library is set up, else right after git_init sets it up, before
// anything else can use it; a failure then ends the process, as a failed
// start would. Answers the code when applied now, nothing when kept.
std::optional<int> git_setting(std::function<int()> apply);

}  // namespace git
