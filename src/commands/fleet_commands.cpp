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

Answer fleet_status(Context& c, const keys::fleet_status&) {
  auto f = fleet_of(c);
  if (!f) return std::unexpected(f.error());
  return (*f)->status();
}

Answer fleet_join(Context& c, const keys::fleet_join& a) {
  auto f = fleet_of(c);
  if (!f) return std::unexpected(f.error());
  return (*f)->join(c, a.get<"joinString">(), a.get<"name">(), a.get<"password">(), a.get<"code">());
}

Answer fleet_leave(Context& c, const keys::fleet_leave&) {
  auto f = fleet_of(c);
  if (!f) return std::unexpected(f.error());
  return (*f)->leave(c);
}

}  // namespace commands::handlers
