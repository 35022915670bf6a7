// tavrin-cmd carries the C++ run time (-static-libstdc++), so the formatting
// library cannot be the shared one: that would load the shared C++ library
// beside it. The library's header-only form is used here instead, and the
// few compiled entry points the modules call are emitted in this file; one
// more would bring libfmt.so back, which the start-cost test catches.
#define FMT_HEADER_ONLY
#include <fmt/format.h>

#include <cstdint>
#include <string>

namespace cmd_fmt {

[[gnu::used]] auto* const vformat_entry = static_cast<std::string (*)(fmt::string_view, fmt::format_args)>(&fmt::vformat);
[[gnu::used]] auto* const format_error_entry = &fmt::detail::throw_format_error;
[[gnu::used]] auto* const printable_entry = static_cast<bool (*)(std::uint32_t)>(&fmt::detail::is_printable);

}  // namespace cmd_fmt
