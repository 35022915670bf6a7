/*
 * Keeps one progress sink per thread as a stack of guards: reporting swaps a new sink in and the
 * guard's destructor puts the previous one back, so guards must end in reverse order on the thread
 * that made them.
 */
#include "lfs/transfer/report.hpp"

namespace lfs {

namespace {

struct Slot {
  std::optional<Progress> sink;
  bool borrowed = false;
};
thread_local Slot slot;

}  // namespace

Reporting reporting(Progress sink) {
  std::optional<Progress> previous = std::move(slot.sink);
  slot.sink = std::move(sink);
  return Reporting(std::move(previous));
}

Reporting::~Reporting() {
  if (!active_) return;
  std::optional<Progress> installed = std::move(slot.sink);
  slot.sink = std::move(previous_);
  slot.borrowed = true;
  // Destroying the old sink may run code that calls report; borrowed makes such calls do nothing.
  installed.reset();
  slot.borrowed = false;
}

void report(std::string text) {
  if (slot.borrowed || !slot.sink) return;
  slot.borrowed = true;
  try {
    (*slot.sink)(std::move(text));
  } catch (...) {
    slot.borrowed = false;
    throw;
  }
  slot.borrowed = false;
}

}  // namespace lfs
