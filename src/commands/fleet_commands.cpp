// The fleet's commands: its status, joining and leaving.
#include "commands/handlers.hpp"
#include "fleet/client.hpp"

namespace commands::handlers {

namespace {

std::expected<fleet::client::Fleet*, std::string> fleet_of(const Context& c) {
  if (!c.fleet) return std::unexpected(std::string("the fleet client is not ready"));
  return c.fleet;
}

}  // namespace

Answer fleet_status(Context& c, const Args&) {
  auto f = fleet_of(c);
  if (!f) return std::unexpected(f.error());
  return (*f)->status();
}

Answer fleet_join(Context& c, const Args& a) {
  auto f = fleet_of(c);
  if (!f) return std::unexpected(f.error());
  auto join_string = a.text("joinString");
  if (!join_string) return std::unexpected(join_string.error());
  auto name = a.text("name");
  if (!name) return std::unexpected(name.error());
  auto password = a.text("password");
  if (!password) return std::unexpected(password.error());
  auto code = a.text("code");
  if (!code) return std::unexpected(code.error());
  return (*f)->join(c, *join_string, *name, *password, *code);
}

Answer fleet_leave(Context& c, const Args&) {
  auto f = fleet_of(c);
  if (!f) return std::unexpected(f.error());
  return (*f)->leave(c);
}

}  // namespace commands::handlers
