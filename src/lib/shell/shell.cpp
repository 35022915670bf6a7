/*
 * Keeps a record of each request made through the interface and answers dialogs and folder pickers
 * from values set beforehand, without showing anything. One mutex guards all the state, so calls
 * may come from several threads. The read methods return copies taken under that lock, which stay
 * unchanged while recording goes on.
 */
#include "lib/shell/shell.hpp"

namespace lib {

void RecordingShell::emit(const std::string& event, const json::Json& payload) {
  std::lock_guard l(m_);
  events_.push_back({event, payload});
}

void RecordingShell::message_dialog(const MessageDialog& dialog, std::function<void(bool)> done) {
  // With no scripted answer left, the dialog counts as cancelled. After answers {true, false},
  // three dialogs get true, false, false.
  bool answer = false;
  {
    std::lock_guard l(m_);
    dialogs_.push_back(dialog);
    if (!answers_.empty()) {
      answer = answers_.front();
      answers_.pop_front();
    }
  }
  // Called after the lock is released: the mutex is not recursive, so a callback that opens
  // another dialog or reads the record would otherwise deadlock.
  done(answer);
}

void RecordingShell::pick_folder(const std::string&, std::function<void(std::optional<std::string>)> done) {
  std::optional<std::string> f;
  {
    std::lock_guard l(m_);
    // Copied, not taken: the same folder answers every later picker until answer_folder replaces
    // it.
    f = folder_;
  }
  done(f);
}

std::expected<void, std::string> RecordingShell::open_url(const std::string& url) {
  std::lock_guard l(m_);
  opened_.push_back(url);
  return {};
}

std::expected<void, std::string> RecordingShell::open_path(const std::string& path) {
  std::lock_guard l(m_);
  // Shares one list with open_url, so the order between URLs and paths is kept.
  opened_.push_back(path);
  return {};
}

std::expected<void, std::string> RecordingShell::write_clipboard(const std::string& text) {
  std::lock_guard l(m_);
  clipboard_ = text;
  return {};
}

std::expected<void, std::string> RecordingShell::show_in_folder(const std::vector<std::string>& paths) {
  std::lock_guard l(m_);
  shown_.push_back(paths);
  return {};
}

void RecordingShell::toggle_devtools() {
  std::lock_guard l(m_);
  ++devtools_;
}

void RecordingShell::answer_dialogs(std::vector<bool> answers) {
  std::lock_guard l(m_);
  // Appends behind answers not yet used.
  for (bool a : answers) answers_.push_back(a);
}

void RecordingShell::answer_folder(std::optional<std::string> folder) {
  std::lock_guard l(m_);
  folder_ = std::move(folder);
}

std::vector<RecordingShell::Event> RecordingShell::events() const {
  std::lock_guard l(m_);
  return events_;
}

std::vector<MessageDialog> RecordingShell::dialogs() const {
  std::lock_guard l(m_);
  return dialogs_;
}

std::vector<std::string> RecordingShell::opened() const {
  std::lock_guard l(m_);
  return opened_;
}

std::vector<std::vector<std::string>> RecordingShell::shown() const {
  std::lock_guard l(m_);
  return shown_;
}

std::string RecordingShell::clipboard() const {
  std::lock_guard l(m_);
  return clipboard_;
}

int RecordingShell::devtools_toggles() const {
  std::lock_guard l(m_);
  return devtools_;
}

}  // namespace lib
