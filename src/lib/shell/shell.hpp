#pragma once
// The one interface through which the core reaches the window. The GTK shell
// implements it; tests and the headless driver use RecordingShell.
#include <deque>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "util/json/json.hpp"

namespace lib {

struct MessageDialog {
  std::string title;
  std::string message;
  std::string ok_label;
  std::string cancel_label = "Cancel";
};

class Shell {
 public:
  virtual ~Shell() = default;
  // Events reach the page in the order they were emitted, from any thread.
  virtual void emit(const std::string& event, const json::Json& payload) = 0;
  // Shows a dialog; `done` is called exactly once with true only for OK.
  virtual void message_dialog(const MessageDialog& dialog, std::function<void(bool)> done) = 0;
  // Folder picker; nullopt when cancelled, else an absolute path or, for a
  // folder that is not local, its URL.
  virtual void pick_folder(const std::string& title, std::function<void(std::optional<std::string>)> done) = 0;
  [[nodiscard]] virtual std::expected<void, std::string> open_url(const std::string& url) = 0;
  [[nodiscard]] virtual std::expected<void, std::string> open_path(const std::string& path) = 0;
  [[nodiscard]] virtual std::expected<void, std::string> write_clipboard(const std::string& text) = 0;
  // Shows absolute paths, already checked, selected in the file manager.
  [[nodiscard]] virtual std::expected<void, std::string> show_in_folder(const std::vector<std::string>& paths) = 0;
  virtual void toggle_devtools() = 0;
  // True on the thread that shows the dialogs: waiting there for an answer
  // would never end.
  virtual bool is_dialog_thread() const { return false; }
};

// Records events and answers dialogs from a script (default: Cancel).
class RecordingShell : public Shell {
 public:
  struct Event {
    std::string name;
    json::Json payload;
  };

  void emit(const std::string& event, const json::Json& payload) override;
  void message_dialog(const MessageDialog& dialog, std::function<void(bool)> done) override;
  void pick_folder(const std::string& title, std::function<void(std::optional<std::string>)> done) override;
  [[nodiscard]] std::expected<void, std::string> open_url(const std::string& url) override;
  [[nodiscard]] std::expected<void, std::string> open_path(const std::string& path) override;
  [[nodiscard]] std::expected<void, std::string> write_clipboard(const std::string& text) override;
  [[nodiscard]] std::expected<void, std::string> show_in_folder(const std::vector<std::string>& paths) override;
  void toggle_devtools() override;

  // Script: the answers of the next dialogs, in order.
  void answer_dialogs(std::vector<bool> answers);
  void answer_folder(std::optional<std::string> folder);

  std::vector<Event> events() const;
  std::vector<MessageDialog> dialogs() const;
  std::vector<std::string> opened() const;
  std::vector<std::vector<std::string>> shown() const;
  std::string clipboard() const;
  int devtools_toggles() const;

 private:
  mutable std::mutex m_;
  std::vector<Event> events_;
  std::vector<MessageDialog> dialogs_;
  std::deque<bool> answers_;
  std::optional<std::string> folder_;
  std::vector<std::string> opened_;
  std::vector<std::vector<std::string>> shown_;
  std::string clipboard_;
  int devtools_ = 0;
};

}  // namespace lib
