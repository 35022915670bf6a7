// The window's commands on the access policy: read it, change it through one
// operation of the model (asking first when agents would newly act without
// asking), forget sessions, drop a connected agent.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <functional>

#include "agent_access/agent_access.hpp"
#include "commands/agent_commands.hpp"
#include "commands/handlers.hpp"
#include "confirm/confirm.hpp"
#include "lib/state/app_state.hpp"
#include "util/clock.hpp"

namespace commands {

namespace {

using agent_access::AgentAccess;
using Change = std::function<std::expected<void, std::string>(AgentAccess&, const library::Library&)>;

// The most places the question names; the rest are only counted. With 15 places, 12 are listed and
// the last line says 3 more.
constexpr size_t kShownPlaces = 12;

// Whole seconds, rounded down: 1,999 ms gives 1. A clock set before 1970 gives 0, so the stored
// times are never negative.
int64_t now_seconds() {
  const int64_t ms = util::unix_ms(util::clock()->wall());
  return ms < 0 ? 0 : ms / 1000;
}

std::string unguarded_message(const std::vector<std::string>& places) {
  const size_t shown = std::min(places.size(), kShownPlaces);
  // shown is never above places.size(), so the end iterator stays inside the vector for a short
  // list.
  const std::vector<std::string> head(places.begin(), places.begin() + static_cast<std::ptrdiff_t>(shown));
  const std::string tail =
      places.size() > kShownPlaces ? fmt::format("\n…and {} more", places.size() - kShownPlaces) : std::string();
  return fmt::format(
      "Agents will be able to push, discard changes or drop stashes without asking you first in:\n\n{}{}\n\nPushes "
      "are still never forced and stop on anything new on origin; what's discarded or dropped is kept 30 days. "
      "Allow it?",
      fmt::join(head, "\n"), tail);
}

// True for an empty places, which is how a change that frees nothing gets past the question. Order
// and duplicates don't matter, and seen may hold more than places does.
bool all_seen(const std::vector<std::string>& places, const std::vector<std::string>& seen) {
  return std::all_of(places.begin(), places.end(),
                     [&](const std::string& p) { return std::find(seen.begin(), seen.end(), p) != seen.end(); });
}

// The change is made on a copy, put to the user when it frees agents from
// asking, then made again on the policy held at the time of storing, so that
// whatever another path stored meanwhile is kept; a re-made change that frees
// places the user was not shown is put to them again.
Answer update(const Context& ctx, const Change& change) {
  // The state holds what is changed; the app is needed to put the question to the user.
  if (!ctx.state || !ctx.app) return std::unexpected(std::string("the application state is not ready"));
  lib::AppState& state = *ctx.state;
  library::Library library;
  {
    // Each lock lasts only for its clone, so neither is held while the user thinks. This one copy
    // of the library serves every later run of the change.
    auto lib = state.library.lock();
    if (!lib) return std::unexpected(lib.error());
    library = (*lib)->clone();
  }
  AgentAccess before;
  {
    auto access = state.agent_access.lock();
    if (!access) return std::unexpected(access.error());
    before = (*access)->clone();
  }
  AgentAccess after = before.clone();
  // A trial run to find what to ask about. The change runs again on each pass of the loop, so it
  // must be repeatable: it may not move from its captures or count its calls.
  if (auto r = change(after, library); !r) return std::unexpected(r.error());
  std::vector<std::string> freed = agent_access::newly_unguarded(library, before, after);
  std::vector<std::string> agreed;
  // Example: the trial frees A and the user agrees to A. Meanwhile another path stores a policy
  // under which the same change frees A and B. B is not in agreed, so nothing is stored and the
  // next pass asks about both.
  for (;;) {
    if (!all_seen(freed, agreed)) {
      if (!confirm::confirm(*ctx.app, "Allow without asking", unguarded_message(freed), "Allow"))
        return std::unexpected(std::string("Allowing without asking was declined: nothing changed."));
      agreed = freed;
    }
    {
      // Taken after the question and released at the end of this block, so another round of asking
      // starts without it.
      auto access = state.agent_access.lock();
      if (!access) return std::unexpected(access.error());
      AgentAccess held = (*access)->clone();
      after = held.clone();
      if (auto r = change(after, library); !r) return std::unexpected(r.error());
      // Compared with the policy held now, not with before, so the places are those this change
      // would free at this moment.
      freed = agent_access::newly_unguarded(library, held, after);
      if (all_seen(freed, agreed)) {
        // Disk first, memory second: when the save fails, the policy in memory is still the old
        // one. Both happen under the same lock that held was read under.
        if (auto saved = lib::save_agent_access(state, after); !saved) return std::unexpected(saved.error());
        **access = after.clone();
        break;
      }
    }
  }
  // Sent once the policy lock is released and only after a stored change; the error paths return
  // earlier.
  emit_agent_status(ctx);
  return agent_access::to_json(after);
}

}  // namespace

namespace handlers {

Answer get_agent_access(Context& c, const keys::get_agent_access&) {
  if (!c.state) return std::unexpected(std::string("the application state is not ready"));
  auto access = c.state->agent_access.lock();
  if (!access) return std::unexpected(access.error());
  return agent_access::to_json(**access);
}

Answer set_agent_access(Context& c, const keys::set_agent_access& a) {
  const auto& ids = a.get<"repoIds">();
  const auto& level = a.get<"level">();
  return update(c, [&](AgentAccess& p, const library::Library& lib) { return p.set(lib, ids, level); });
}

Answer set_agent_rules(Context& c, const keys::set_agent_rules& a) {
  const auto scope = a.get<"scope">();
  const auto& id = a.get<"id">();
  const auto& rules = a.get<"rules">();
  return update(c, [&](AgentAccess& p, const library::Library& lib) { return p.set_rules(lib, scope, id, rules); });
}

Answer set_session_rules(Context& c, const keys::set_session_rules& a) {
  const auto& session = a.get<"session">();
  std::string label;
  std::optional<std::string> folder;
  // Label and folder come from the connected agents, first match only. A session that isn't
  // connected leaves them empty, and without a state update gives the error.
  if (c.state) {
    for (const auto& v : c.state->agents->list()) {
      if (v.session != session) continue;
      label = v.label;
      folder = v.folder;
      break;
    }
  }
  // Read once, outside the change, so that its repeated runs all store the same time.
  const int64_t now = now_seconds();
  const auto& repo = a.get<"repoId">();
  const auto& rules = a.get<"rules">();
  return update(c, [&](AgentAccess& p, const library::Library& lib) {
    return p.set_session_rules(lib, session, repo, rules, label, folder, now);
  });
}

Answer forget_session(Context& c, const keys::forget_session& a) {
  const auto& session = a.get<"session">();
  const auto& repo = a.get<"repoId">();
  return update(c, [&](AgentAccess& p, const library::Library&) -> std::expected<void, std::string> {
    (void)p.forget_session(session, repo);  // nothing to forget is no error
    return {};
  });
}

Answer forget_unseen_sessions(Context& c, const keys::forget_unseen_sessions& a) {
  // 86,400 is the seconds in a day: 30 days puts the cutoff 2,592,000 seconds back. Widening the
  // days to 64 bits first keeps the product from overflowing a 32-bit type, which would happen
  // from about 25,000 days.
  const int64_t cutoff = now_seconds() - static_cast<int64_t>(a.get<"days">()) * 86'400;
  return update(c, [&](AgentAccess& p, const library::Library&) -> std::expected<void, std::string> {
    (void)p.forget_unseen(cutoff);  // how many is not reported
    return {};
  });
}

// Puts a default policy in place of the old one, still through update, so the user would be asked
// if that freed any place.
Answer clear_agent_access(Context& c, const keys::clear_agent_access&) {
  return update(c, [](AgentAccess& p, const library::Library&) -> std::expected<void, std::string> {
    p = AgentAccess{};
    return {};
  });
}

// Works on the connected agents and leaves the stored policy alone, so it does not go through
// update. The status is read after the disconnect, so the answer reflects it.
Answer disconnect_agent(Context& c, const keys::disconnect_agent& a) {
  if (!c.state) return std::unexpected(std::string("the application state is not ready"));
  if (!c.state->agents->disconnect(a.get<"id">()))
    return std::unexpected(std::string("that agent isn't connected any more"));
  emit_agent_status(c);
  auto status = agent_status(*c.state);
  if (!status) return std::unexpected(status.error());
  return to_json(*status);
}

}  // namespace handlers

}  // namespace commands
