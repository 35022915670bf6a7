/*
 * Turns the dialog's callback into a plain return value by waiting on a future that the callback
 * fulfils.
 */
#include "confirm/confirm.hpp"

#include <future>
#include <memory>

namespace confirm {

bool confirm(lib::Shell& app, const std::string& title, const std::string& message, const std::string& ok_label) {
  auto answer = std::make_shared<std::promise<bool>>();
  auto fut = answer->get_future();
  // A promise takes one value and throws on a second, so only the first callback sets it. The
  // callback shares ownership of both objects, which keeps them alive as long as it exists.
  auto once = std::make_shared<std::once_flag>();
  app.message_dialog(lib::MessageDialog{title, message, ok_label, "Cancel"},
                     [answer, once](bool ok) { std::call_once(*once, [&] { answer->set_value(ok); }); });
  return fut.get();
}

}  // namespace confirm
