/*
 * Turns agent access on and off, counts what agents may reach, and asks the user about extra
 * permissions given to a session. Access counts as enabled while the state's listener slot holds a
 * listener: enable_agent_access fills the slot after a dialog, and disable_agent_access empties it
 * and disconnects the agents. Both end by emitting a fresh status, as do an answered session
 * dialog and the server's change callback. The state's locks are released before a dialog opens,
 * so the enable path looks at the slot again once the user has answered.
 */
#include "commands/agent_commands.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <chrono>
#include <memory>
#include <mutex>

#include "agent_access/agent_access.hpp"
#include "commands/handlers.hpp"
#include "confirm/confirm.hpp"
#include "datadir/datadir.hpp"
#include "equiv/equiv.hpp"
#include "lib/state/app_state.hpp"
#include "util/clock.hpp"
#include "util/json/text.hpp"

namespace commands {

namespace {

using agent_access::Mode;

// Session-permission dialogs, one at a time; approvals have their own.
std::mutex ONE_AT_A_TIME;

// Two enables that overlap must not leave a listener nobody holds.
std::mutex ENABLING;

// Ask counts as well as allow; a tool missing from the map counts as off.
bool grants(const agent_access::Perms& perms, std::string_view tool) {
  auto it = perms.modes.find(std::string(tool));
  return it != perms.modes.end() && it->second != Mode::off;
}

// Stricter than grants: a tool set to ask is granted but not allowed.
bool allows(const agent_access::Perms& perms, std::string_view tool) {
  auto it = perms.modes.find(std::string(tool));
  return it != perms.modes.end() && it->second == Mode::allow;
}

// Some tool beyond reading and fetching has ask or allow.
bool changes(const agent_access::Perms& perms) {
  for (const auto& g : agent_access::groups()) {
    // A group added later counts as changing the repository unless its name is listed here.
    if (g.name == "read" || g.name == "fetch") continue;
    for (auto t : g.tools)
      if (grants(perms, t)) return true;
  }
  return false;
}

int64_t now_seconds() {
  // A clock set before 1970 gives 0 rather than a negative time; otherwise the milliseconds are
  // cut off, so 1999 ms gives 1.
  const int64_t ms = util::unix_ms(util::clock()->wall());
  return ms < 0 ? 0 : ms / 1000;
}

// The first `n` characters (not bytes) of a valid UTF-8 text.
std::string first_chars(const std::string& s, size_t n) {
  // Each pass takes one lead byte and the continuation bytes (10xxxxxx) after it, so the cut never
  // falls inside a character: for "éa" and n = 1 the result is the two bytes of "é".
  size_t at = 0;
  for (size_t count = 0; at < s.size() && count < n; ++count) {
    ++at;
    while (at < s.size() && (static_cast<unsigned char>(s[at]) & 0xC0) == 0x80) ++at;
  }
  return s.substr(0, at);
}

std::string connected_for(int64_t since) {
  const int64_t now = now_seconds();
  // A start later than now, possible when the wall clock is set back, counts as zero minutes. 59
  // seconds gives "just now" and 150 seconds "2 min ago".
  const int64_t minutes = now > since ? (now - since) / 60 : 0;
  return minutes == 0 ? std::string("just now") : fmt::format("{} min ago", minutes);
}

Answer status_answer(const std::expected<AgentStatus, std::string>& status) {
  if (!status) return std::unexpected(status.error());
  return to_json(*status);
}

}  // namespace

json::Json to_json(const AgentStatus& s) {
  json::Json agents = json::Json::array();
  for (const auto& a : s.agents) agents.push_back(mcp::agents::to_json(a));
  json::Json out = json::Json::object();
  out["enabled"] = s.enabled;
  out["connected"] = s.connected;
  out["agents"] = std::move(agents);
  out["open"] = s.open;
  out["change"] = s.change;
  out["push"] = s.push;
  out["push_unasked"] = s.push_unasked;
  out["setup_command"] = s.setup_command;
  return out;
}

// The program and the folder are quoted one by one because the result is a command line for a
// shell. The folder is added only when data_dir_arg is set, so that the bridge is given the same
// one.
std::string setup_command(const lib::AppState& state) {
  const std::string program = state.executable.empty() ? std::string("tavrin") : util::lossy_utf8(state.executable);
  std::string data_dir;
  if (state.data_dir_arg) data_dir = " --data-dir=" + equiv::quote(util::lossy_utf8(*state.data_dir_arg));
  return fmt::format("claude mcp add tavrin -- {} --mcp-bridge{}", equiv::quote(program), data_dir);
}

std::expected<AgentStatus, std::string> agent_status(lib::AppState& state) {
  // These locks stay held to the end of the function, and the listener's lock is taken inside
  // them. Callers must therefore release the listener's slot before calling here, as the enable
  // and disable paths do by closing their blocks first.
  auto both = lib::lock_library_and_access(state);
  if (!both) return std::unexpected(both.error());
  AgentStatus status;
  const auto repos = agent_access::allowed_repos(*both->access, *both->library, std::nullopt, false);
  status.setup_command = setup_command(state);
  {
    auto slot = state.listener.lock();
    if (!slot) return std::unexpected(slot.error());
    status.enabled = (*slot)->has_value();
    status.connected = state.agents->count() != 0;
    status.agents = state.agents->list();
  }
  for (const auto& r : repos) {
    ++status.open;
    if (changes(r.perms)) ++status.change;
    // Push set to ask raises only this count; push set to allow raises this one and push_unasked.
    if (grants(r.perms, "push")) ++status.push;
    if (allows(r.perms, "push")) ++status.push_unasked;
  }
  return status;
}

void emit_agent_status(const Context& ctx) {
  if (!ctx.state || !ctx.app) return;
  auto status = agent_status(*ctx.state);
  // A status that cannot be read is dropped, and the caller is not told.
  if (status) ctx.app->emit("agent-status", to_json(*status));
}

// Tells whether connection `id` may use its session's extra permissions, asking the user when no
// usable answer is stored. False also covers a failed lock, a session without extras and a
// connection that is gone; none of these is stored, so a later call looks again.
bool confirm_connection(const Context& ctx, uint64_t id, const std::string& session, bool ask_again) {
  if (!ctx.state || !ctx.app) return false;
  lib::AppState& state = *ctx.state;
  auto cached = [&]() -> std::optional<bool> {
    auto known = state.agents->confirmed(id);
    // A stored yes always holds. A stored no holds only without ask_again, so a caller passing
    // true can bring the dialog back after a refusal.
    if (known && (*known || !ask_again)) return known;
    return std::nullopt;
  };
  if (auto known = cached()) return *known;

  std::vector<agent_access::SessionExtras> extras;
  bool risky = false;
  {
    // The extras are copied out and both locks end with this block, because the dialog further
    // down can stay open for as long as the user likes.
    auto both = lib::lock_library_and_access(state);
    if (!both) return false;
    const library::Library& lib = *both->library;
    const agent_access::AgentAccess& access = *both->access;
    extras = access.session_extras(lib, session);
    for (const auto& repo : lib.repos) {
      if (risky) break;
      // Compares each repository's permissions with the session's extras and without them. A risky
      // tool that goes from ask to allow sets the warning; one the repository already allows by
      // itself does not.
      const auto with = access.perms_for(lib, repo.id, session, true);
      const auto own = access.perms(lib, repo.id);
      for (const auto& g : agent_access::groups()) {
        if (!g.risky) continue;
        for (auto t : g.tools)
          if (allows(with, t) && !allows(own, t)) risky = true;
      }
    }
  }
  if (extras.empty()) return false;

  std::optional<mcp::agents::AgentView> view;
  for (auto& v : state.agents->list())
    if (v.id == id) view = std::move(v);
  // The connection may have ended since the call began, and then there is nobody to ask about.
  if (!view) return false;

  std::lock_guard one(ONE_AT_A_TIME);
  // A second call of the same connection waited here while its dialog was open.
  if (auto known = cached()) return *known;

  std::vector<std::string> lines;
  for (const auto& e : extras) lines.push_back(fmt::format("{}: {}", e.place, fmt::join(e.tools, ", ")));
  const std::string message = fmt::format(
      "{} wants the extra permissions you gave its session.\n\nThis connection: session {}, folder {}, connected "
      "{}.\n\nExtra permissions:\n{}{}\n\nAn agent can claim any session's id: allow only if this is that session. "
      "Yes lasts until it disconnects.",
      view->label, util::for_dialog(first_chars(session, 8)),
      view->folder ? util::for_dialog(*view->folder) : std::string("unknown"), connected_for(view->since),
      fmt::join(lines, "\n"), risky ? "\n\nThat includes pushing or discarding without asking." : "");
  const bool yes = confirm::confirm(*ctx.app, "Session permissions", message, "Allow");
  // Stored before the status goes out, so that the status is read with the answer in place.
  state.agents->set_confirmed(id, yes);
  emit_agent_status(ctx);
  return yes;
}

// Goes through the connections that have named a session, or only those of `session` when it is
// given. The answers themselves are not returned; they show in the status.
std::expected<AgentStatus, std::string> confirm_session_connections(const Context& ctx,
                                                                    const std::optional<std::string>& session) {
  if (!ctx.state) return std::unexpected(std::string("the application state is not ready"));
  for (const auto& v : ctx.state->agents->list()) {
    if (!v.session) continue;
    if (session && *v.session != *session) continue;
    // An empty optional and a false one both differ from true, so unanswered and refused
    // connections go on to the dialog.
    if (v.confirmed == true) continue;
    (void)confirm_connection(ctx, v.id, *v.session, true);  // stored in the registry
  }
  return agent_status(*ctx.state);
}

mcp::server::OnChange agent_change(const Context& ctx) {
  // The context is captured by value, but it holds pointers: the state and the shell must outlive
  // the listener that keeps this callback. The flag is ignored, since the list is read afresh.
  return [ctx](bool) {
    if (!ctx.state) return;
    lib::AppState& state = *ctx.state;
    const auto views = state.agents->list();
    // This lock ends with the if statement. It must, because emit_agent_status takes it again
    // through agent_status.
    if (auto access = state.agent_access.lock()) {
      const int64_t now = now_seconds();
      bool changed = false;
      for (const auto& v : views)
        if (v.session && (**access).seen(*v.session, v.label, v.folder, now)) changed = true;
      // A failed write leaves the update in memory for the next save.
      if (changed) (void)(**access).save(state.agent_access_path);
    }
    emit_agent_status(ctx);
  };
}

std::expected<AgentStatus, std::string> enable_agent_access(const Context& ctx) {
  if (!ctx.state || !ctx.app) return std::unexpected(std::string("the application state is not ready"));
  lib::AppState& state = *ctx.state;
  auto status = agent_status(state);
  if (!status) return status;
  if (status->enabled) return status;
  const std::string message = fmt::format(
      "Agents that connect to Tavrin will reach {} repositories: they can change {}, push in {} ({} without "
      "asking).\n\nThey never see your keys or passphrases, and anything they change shows in Tavrin. Turn agent "
      "access on?",
      status->open, status->change, status->push, status->push_unasked);
  // Declining is not an error: the caller gets the status read before the dialog, with access
  // still off.
  if (!confirm::confirm(*ctx.app, "Agent access", message, "Turn on")) return status;

  {
    std::lock_guard enabling(ENABLING);
    bool already_on = false;
    {
      // The slot's lock ends with this block, because agent_status below takes it again. ENABLING
      // stays held, so no other enable can fill the slot between this check and the store.
      auto slot = state.listener.lock();
      if (!slot) return std::unexpected(slot.error());
      already_on = (*slot)->has_value();
    }
    // Another enable got there while this one's dialog was open.
    if (already_on) return agent_status(state);
    auto dir = datadir::app_data_dir(state.data_dir);
    if (!dir) return std::unexpected(dir.error());
    auto listener = mcp::server::start(*dir, std::make_shared<AppBackend>(ctx), state.agents, agent_change(ctx));
    if (!listener) return std::unexpected(listener.error());
    auto slot = state.listener.lock();
    if (!slot) {
      // Kept by nobody, it would serve agents the user could not turn off.
      std::move(*listener).stop();
      return std::unexpected(slot.error());
    }
    **slot = std::move(*listener);
  }
  emit_agent_status(ctx);
  return agent_status(state);
}

// Works when access is already off too: there is no listener to stop, but the agents are still
// disconnected and the status is sent.
std::expected<AgentStatus, std::string> disable_agent_access(const Context& ctx) {
  if (!ctx.state) return std::unexpected(std::string("the application state is not ready"));
  lib::AppState& state = *ctx.state;
  {
    auto slot = state.listener.lock();
    if (!slot) return std::unexpected(slot.error());
    // The slot is emptied and the listener stopped under one lock, so a status read meanwhile
    // waits and does not report access as off too early.
    std::optional<mcp::server::Listener> taken = std::exchange(**slot, std::nullopt);
    if (taken) std::move(*taken).stop();
  }
  // Comes after the stop; in the other order an agent could connect again between the two.
  state.agents->disconnect_all();
  emit_agent_status(ctx);
  return agent_status(state);
}

namespace handlers {

Answer agent_access_status(Context& c, const keys::agent_access_status&) {
  // agent_status takes a reference, so the null check has to happen here; the enable and disable
  // functions make their own.
  if (!c.state) return std::unexpected(std::string("the application state is not ready"));
  return status_answer(agent_status(*c.state));
}

Answer enable_agent_access(Context& c, const keys::enable_agent_access&) {
  // The qualifier picks the function above, not this handler of the same name.
  return status_answer(commands::enable_agent_access(c));
}

Answer disable_agent_access(Context& c, const keys::disable_agent_access&) {
  return status_answer(commands::disable_agent_access(c));
}

Answer confirm_session_connections(Context& c, const keys::confirm_session_connections& a) {
  return status_answer(commands::confirm_session_connections(c, a.get<"session">()));
}

}  // namespace handlers

}  // namespace commands
