#include "shell_gtk/main_thread.hpp"

#include <cstdio>
#include <cstdlib>

#include "diagnostics/diagnostics.hpp"

namespace shell_gtk {

void MainLoop::expect_main_thread([[maybe_unused]] const char* what) const {
#ifndef NDEBUG
  if (main_thread_ != std::thread::id{} && !on_main_thread()) {
    std::fprintf(stderr, "GTK work off the main thread: %s\n", what);
    std::abort();
  }
#endif
}

void MainLoop::post(std::function<void()> work) {
  bool schedule = false;
  {
    std::lock_guard l(queue_m_);
    queue_.push_back(std::move(work));
    if (!drain_scheduled_) drain_scheduled_ = schedule = true;
  }
  if (!schedule) return;
  // From another thread always through the loop: invoke_full would run the
  // queue right there whenever the main thread does not hold the context
  // (as after the loop has ended), calling GTK off the main thread.
  if (on_main_thread())
    g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, drain, this, nullptr);
  else
    g_idle_add_full(G_PRIORITY_DEFAULT, drain, this, nullptr);
}

gboolean MainLoop::drain(gpointer loop) {
  auto* self = static_cast<MainLoop*>(loop);
  self->expect_main_thread("posted work");
  for (;;) {
    std::function<void()> work;
    {
      std::lock_guard l(self->queue_m_);
      if (self->queue_.empty()) {
        self->drain_scheduled_ = false;
        return G_SOURCE_REMOVE;
      }
      work = std::move(self->queue_.front());
      self->queue_.pop_front();
    }
    diagnostics::run_guarded(work);
  }
}

}  // namespace shell_gtk
