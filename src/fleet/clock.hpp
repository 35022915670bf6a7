#pragma once
// The fleet's waits: the time now and every wait (back-off, the opening, read
// and ask limits) go by util::clock(), so tests can drive a clock of their own
// and run a whole back-off ladder in milliseconds.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "util/clock.hpp"

namespace fleet::client {

// The fleet's deadlines are milliseconds on the monotonic clock.
int64_t ms_of(std::chrono::steady_clock::time_point t);
std::chrono::steady_clock::time_point at_ms(int64_t ms);

// Milliseconds on the clock in force that never goes back; only differences matter.
int64_t now_ms();
// Milliseconds since 1970-01-01 00:00:00 UTC by the clock in force (negative before it).
int64_t unix_ms();

// Waits until `ready` holds (true) or the clock reaches `deadline` (false),
// looking every few milliseconds; `deadline` < 0 waits for `ready` alone.
bool wait_until(int64_t deadline, const std::function<bool()>& ready);

}  // namespace fleet::client
