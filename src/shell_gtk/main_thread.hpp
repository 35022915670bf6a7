#pragma once
// GTK and WebKit are called on the main thread only: the FIFO that carries
// work there from any thread, and the widgets that live there.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace shell_gtk {

class MainLoop {
 public:
  // Makes the calling thread the main thread, once GTK is initialised there.
  void claim() { main_thread_ = std::this_thread::get_id(); }
  bool on_main_thread() const { return std::this_thread::get_id() == main_thread_; }
  // Debug builds stop at once where GTK work runs off the main thread.
  void expect_main_thread(const char* what) const;
  // Runs `work` on the main thread, after all that was posted before it.
  void post(std::function<void()> work);

 private:
  static gboolean drain(gpointer loop);

  std::thread::id main_thread_;
  std::mutex queue_m_;
  std::deque<std::function<void()>> queue_;
  bool drain_scheduled_ = false;
};

// The main window and its web view while they exist: null before the window
// is made and after it is destroyed.
struct Widgets {
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;

  // A dialog's parent; null without a window.
  GtkWindow* parent() const { return window ? GTK_WINDOW(window) : nullptr; }
};

}  // namespace shell_gtk
