#pragma once
// The job runners' one catch at a job body's edge.
#include <fmt/format.h>

#include <exception>
#include <expected>
#include <string>
#include <utility>

#include "diagnostics/diagnostics.hpp"

namespace jobs {

// Runs a job body; an escaping exception is logged as a panic and fails the job.
template <class R, class F>
R guarded(F&& f) {
  try {
    return std::forward<F>(f)();
  } catch (const std::exception& e) {
    diagnostics::panic(e.what());
    return std::unexpected(fmt::format("internal error: {}", e.what()));
  } catch (...) {
    diagnostics::panic("unknown exception");
    return std::unexpected(std::string("internal error"));
  }
}

}  // namespace jobs
