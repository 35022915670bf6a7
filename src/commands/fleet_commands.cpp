// The fleet's commands: its status, joining and leaving, the Boss session
// calls to the other machines, and the grid of every machine's repositories.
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

// Never log these arguments: they hold the admin password.
Answer fleet_take_command(Context& c, const keys::fleet_take_command& a) {
  auto f = fleet_of(c);
  if (!f) return std::unexpected(f.error());
  return (*f)->take_command(c, a.get<"password">(), a.get<"code">());
}

Answer fleet_drop_command(Context& c, const keys::fleet_drop_command&) {
  auto f = fleet_of(c);
  if (!f) return std::unexpected(f.error());
  return (*f)->drop_command(c);
}

Answer fleet_call(Context& c, const keys::fleet_call& a) {
  auto f = fleet_of(c);
  if (!f) return std::unexpected(f.error());
  return (*f)->call(c, a.get<"machine">(), a.get<"command">(), a.get<"args">().to_json());
}

Answer fleet_grid(Context& c, const keys::fleet_grid&) {
  auto f = fleet_of(c);
  if (!f) return std::unexpected(f.error());
  return (*f)->grid();
}

}  // namespace commands::handlers
