#include "fleet/client.hpp"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include "diagnostics/diagnostics.hpp"
#include "equiv/equiv.hpp"
#include "fleet/clock.hpp"
#include "fleet/remote_key.hpp"
#include "fleet/ws.hpp"
#include "fleet_proto/join.hpp"
#include "git/status/status.hpp"
#include "jobs/events.hpp"
#include "lib/shell/dispatcher.hpp"
#include "lib/shell/runtime.hpp"
#include "lib/shell/shell.hpp"
#include "util/json/text.hpp"
#include "util/version.hpp"

namespace fleet::client {

namespace {

constexpr std::string_view kTarget = "tavrin_lib::fleet::client";
constexpr int64_t kLimitMs = 30'000;
constexpr uint64_t kFirstDelay = 2, kMaxDelay = 300;
constexpr std::string_view kDropped = "the connection to Kestrow dropped";
constexpr std::string_view kRevoked = "this machine was revoked: join again to come back";
constexpr std::string_view kNoSession = "take command first: remote work needs a Boss session";
constexpr int64_t kCallLimitMs = 120'000;
// A certificate with this many seconds left or fewer is renewed before a call.
constexpr int64_t kRenewWithin = 600;
// At most this many jobs' events are held for a claim or a registration.
constexpr size_t kHeldJobs = 16;

using fleet_proto::crypto::BoxKeys;
using fleet_proto::wire::Peer;
using State = Fleet::State;

void emit_quietly(lib::Shell* app, const std::string& name, const json::Json& payload) {
  if (!app) return;
  try {
    app->emit(name, payload);
  } catch (...) {
    diagnostics::debug(kTarget, "{} not emitted", name);
  }
}

// 12 bytes of the system's randomness, as padded base64.
std::string relay_id() {
  std::array<char, 12> bytes{};
  size_t got = 0;
  while (got < bytes.size()) {
    ssize_t n = ::getrandom(bytes.data() + got, bytes.size() - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("no randomness: " + util::os_error(errno));
    }
    got += static_cast<size_t>(n);
  }
  return fleet_proto::crypto::b64(std::string_view(bytes.data(), bytes.size()));
}

// Appends `event` to the list of `key`, or opens a new one at the back; the
// 17th key pushes the oldest out with its events.
template <class Key>
void hold(std::deque<std::pair<Key, std::vector<json::Json>>>& q, const Key& key, json::Json event) {
  auto it = std::find_if(q.begin(), q.end(), [&](const auto& e) { return e.first == key; });
  if (it != q.end()) {
    it->second.push_back(std::move(event));
    return;
  }
  q.emplace_back(key, std::vector<json::Json>{std::move(event)});
  if (q.size() > kHeldJobs) q.pop_front();
}

template <class Key>
std::vector<json::Json> take_held(std::deque<std::pair<Key, std::vector<json::Json>>>& q, const Key& key) {
  auto it = std::find_if(q.begin(), q.end(), [&](const auto& e) { return e.first == key; });
  if (it == q.end()) return {};
  auto events = std::move(it->second);
  q.erase(it);
  return events;
}

// False for a call of this caller that was delivered once already. Each is
// remembered until the expiry its certificate claims; later it fails its check.
bool first_delivery(Shared& sh, const std::string& caller, const std::string& nonce, int64_t expires) {
  auto& seen = sh.seen_calls[caller];
  auto t = static_cast<int64_t>(now());
  std::erase_if(seen, [&](const auto& kv) { return kv.second <= t; });
  return seen.emplace(nonce, expires).second;
}

// The status that the event carried.
json::Json emit_on(lib::Shell* app, State& st) {
  json::Json status;
  {
    std::lock_guard l(st.m);
    ++st.shared.revision;
    status = status_of(st.shared);
  }
  if (app) app->emit("fleet-status", status);
  return status;
}

bool stale(State& st, uint64_t generation) {
  std::lock_guard l(st.m);
  return st.shared.generation != generation;
}

// The texts of one read with a limit.
std::expected<Frame, std::string> read_frame(Socket& s, bool restart_on_control) {
  auto deadline = now_ms() + kLimitMs;
  Message m = s.read(deadline, restart_on_control ? kLimitMs : 0);
  switch (m.kind) {
    case Message::Kind::text: return Frame::parse(m.text);
    case Message::Kind::closed:
      return std::unexpected(m.text.empty() ? std::string("Kestrow closed the connection")
                                            : "Kestrow closed the connection: " + m.text);
    case Message::Kind::error: return std::unexpected("the connection dropped: " + m.text);
    case Message::Kind::ended: return std::unexpected(std::string("the connection dropped"));
    case Message::Kind::timed_out: break;
  }
  return std::unexpected(std::string("Kestrow didn't answer"));
}

std::expected<void, std::string> send(Socket& s, const Frame& f) {
  auto w = s.write(f.text());
  if (!w) return std::unexpected("the connection dropped: " + w.error());
  return {};
}

// This machine's stored status reports (all, or the one under `key`) to every
// other listed machine, or to `to` alone; nothing while offline.
void send_reports(State& st, const std::optional<std::string>& to, const std::optional<std::string>& key) {
  std::lock_guard l(st.m);
  Shared& sh = st.shared;
  if (!sh.identity || !sh.outbox) return;
  auto keys = BoxKeys::from_secret(sh.identity->box_secret);
  auto secret = fleet_proto::crypto::key32(sh.identity->box_secret, "secret key");
  if (!keys || !secret) return;
  for (const auto& m : sh.machines) {
    if (m.name == sh.identity->machine || (to && m.name != *to)) continue;
    for (const auto& [url, entry] : sh.reports) {
      if (key && url != *key) continue;
      auto sealed = keys->seal_json(m.box_key, Peer{Peer::Event{"status", std::get<0>(entry)}});
      if (!sealed) continue;
      // The same for every report of this repository, and no way back to its URL.
      (void)sh.outbox->put(Frame{
          Frame::Relay{relay_id(), "", m.name, std::move(*sealed), fleet_proto::crypto::opaque_key(*secret, url)}});
    }
  }
}

struct AttemptEnd {
  enum class Kind { refused, dropped, failed };
  Kind kind;
  std::string text;
};

// Checks one call of another machine, runs it and puts the sealed reply on
// the outbox of the connection it came by, all on the blocking pool.
void start_call(const commands::Context& ctx, Runner runner, std::shared_ptr<Outbox> out, std::string server_sign,
                std::string caller, std::string id, std::string sender, Peer::Call call, BoxKeys keys) {
  lib::spawn_blocking([ctx, runner = std::move(runner), out = std::move(out), server_sign = std::move(server_sign),
                       caller = std::move(caller), id = std::move(id), sender = std::move(sender),
                       call = std::move(call), keys = std::move(keys)] {
    CallResult result;
    if (auto checked = call.cert.check(server_sign, caller, static_cast<int64_t>(now())); !checked) {
      result = std::unexpected(equiv::redact_keys(checked.error()));
    } else {
      try {
        result = runner ? runner(ctx, caller, call.command, call.args)
                        : CallResult(std::unexpected(call.command + " isn't available remotely"));
      } catch (const std::exception& e) {
        result = std::unexpected(std::string("the command failed: ") + e.what());
      } catch (...) {
        result = std::unexpected(std::string("the command failed"));
      }
      if (result) {
        equiv::redact_keys_in(*result);
      } else {
        result = std::unexpected(equiv::redact_keys(result.error()));
      }
    }
    auto sealed = keys.seal_json(sender, Peer{Peer::Reply{std::move(result)}});
    if (!sealed) return;
    out->put(Frame{Frame::Relay{id, "", caller, std::move(*sealed), std::nullopt}});
  });
}

// A message another machine sent through the relay; `l` holds the fleet lock.
void relayed(const commands::Context& ctx, State& st, std::unique_lock<std::mutex>& l,
             const std::shared_ptr<Outbox>& out, const Frame::Relay& r) {
  Shared& sh = st.shared;
  auto m = std::find_if(sh.machines.begin(), sh.machines.end(), [&](const MachineInfo& x) { return x.name == r.from; });
  if (m == sh.machines.end()) return;
  std::string sender = m->box_key;
  if (sh.revoked_keys.contains(sender)) return;
  auto keys = sh.identity->keys();
  if (!keys) return;
  auto peer = keys->open_json<Peer>(sender, r.sealed);
  if (!peer) return;

  if (auto* call = std::get_if<Peer::Call>(&peer->value)) {
    // The sealed call holds nothing that ties it to one delivery: a repeat of
    // its box is dropped without a word.
    if (!first_delivery(sh, r.from, r.sealed.nonce, call->cert.expires)) return;
    std::string server_sign = sh.identity->server_sign;
    l.unlock();
    Runner runner;
    {
      std::lock_guard g(st.runner_m);
      runner = st.runner;
    }
    start_call(ctx, std::move(runner), out, std::move(server_sign), r.from, r.id, std::move(sender), std::move(*call),
               std::move(*keys));
    return;
  }
  if (auto* reply = std::get_if<Peer::Reply>(&peer->value)) {
    auto it = sh.pending_calls.find(r.id);
    // Only the machine the call went to answers it.
    if (it == sh.pending_calls.end() || it->second.machine != r.from) return;
    Sender<CallResult> slot = std::move(it->second.slot);
    sh.pending_calls.erase(it);
    slot.send(std::move(reply->result));
    return;
  }
  auto& event = std::get<Peer::Event>(peer->value);
  if (event.kind == "job") {
    std::string job_id;
    if (event.data.is_object())
      if (auto j = event.data.find("job_id"); j != event.data.end() && j->is_string()) job_id = j->get<std::string>();
    auto rj = sh.remote_jobs.find(job_id);
    if (rj != sh.remote_jobs.end() && rj->second == r.from) {
      if (is_final(event.data)) sh.remote_jobs.erase(rj);
      std::unique_lock order(st.emit_order);
      l.unlock();
      emit_quietly(ctx.app, "job-event", event.data);
      return;
    }
    hold(sh.early_job_events, std::make_pair(r.from, job_id), std::move(event.data));
  } else if (event.kind == "status") {
    if (!event.data.is_object()) return;
    auto url = event.data.find("url");
    if (url == event.data.end() || !url->is_string()) return;
    auto key = std::make_pair(r.from, remote::normalise_remote(url->get<std::string>()));
    sh.statuses.insert_or_assign(std::move(key), std::move(event.data));
    l.unlock();
    emit_quietly(ctx.app, "fleet-statuses", json::Json());
  }
}

// One parsed frame while online; an ending stops the online loop.
std::optional<AttemptEnd> incoming(const commands::Context& ctx, State& st, const std::shared_ptr<Outbox>& out,
                                   const Frame& frame) {
  lib::Shell* app = ctx.app;
  std::unique_lock l(st.m);
  Shared& sh = st.shared;
  if (!sh.identity) return std::nullopt;
  if (const auto* u = std::get_if<Frame::Undelivered>(&frame.value)) {
    if (auto it = sh.pending_calls.find(u->id); it != sh.pending_calls.end()) {
      Sender<CallResult> slot = std::move(it->second.slot);
      sh.pending_calls.erase(it);
      slot.send(std::unexpected(u->reason));
    }
    return std::nullopt;
  }
  if (const auto* r = std::get_if<Frame::Relay>(&frame.value)) {
    relayed(ctx, st, l, out, *r);
    return std::nullopt;
  }
  const auto* from = std::get_if<Frame::FromServer>(&frame.value);
  if (!from) return std::nullopt;
  auto keys = sh.identity->keys();
  if (!keys) return std::nullopt;
  auto msg = keys->open_json<FromServer>(sh.identity->server_box, from->sealed);
  if (!msg) return std::nullopt;
  if (auto* p = std::get_if<FromServer::Presence>(&msg->value)) {
    const MachineInfo& m = p->machine;
    bool newly_seen = false;
    if (m.revoked) {
      sh.revoked_keys.insert(m.box_key);
      std::erase_if(sh.machines, [&](const MachineInfo& x) { return x.name == m.name; });
      std::erase_if(sh.statuses, [&](const auto& kv) { return kv.first.first == m.name; });
    } else if (auto it = std::find_if(sh.machines.begin(), sh.machines.end(),
                                      [&](const MachineInfo& x) { return x.name == m.name; });
               it != sh.machines.end()) {
      *it = m;
    } else {
      sh.machines.push_back(m);
      newly_seen = true;
    }
    l.unlock();
    if (newly_seen) send_reports(st, m.name, std::nullopt);
    emit_on(app, st);
    emit_quietly(app, "fleet-statuses", json::Json());
    return std::nullopt;
  }
  if (std::holds_alternative<FromServer::Revoked>(msg->value))
    return AttemptEnd{AttemptEnd::Kind::refused, std::string(kRevoked)};
  if (!sh.pending_asks.empty()) {
    Sender<FromServer> front = std::move(sh.pending_asks.front());
    sh.pending_asks.pop_front();
    front.send(std::move(*msg));
  }
  return std::nullopt;
}

// The online loop: outbox frames out, server frames in, until it ends.
AttemptEnd session(const commands::Context& ctx, State& st, uint64_t generation, Socket& s,
                   const std::shared_ptr<Outbox>& out) {
  for (;;) {
    bool acted = false;
    if (auto f = out->take()) {
      if (!s.write(f->text())) return {AttemptEnd::Kind::dropped, ""};
      acted = true;
    } else if (s.poll_message()) {
      Message m = s.read(-1, 0);
      if (m.kind != Message::Kind::text) return {AttemptEnd::Kind::dropped, ""};
      auto frame = Frame::parse(m.text);
      // Text that is no frame is passed over at once.
      if (!frame) continue;
      if (auto end = incoming(ctx, st, out, *frame)) return *end;
      acted = true;
    }
    // A stale task closes its connection as soon as it notices.
    (void)acted;
    if (stale(st, generation)) {
      s.close();
      return {AttemptEnd::Kind::dropped, ""};
    }
  }
}

struct Stop {};

AttemptEnd attempt(const commands::Context& ctx, State& st, uint64_t generation) {
  lib::Shell* app = ctx.app;
  std::optional<identity::Identity> id;
  {
    std::lock_guard l(st.m);
    id = st.shared.identity;
  }
  if (!id) return {AttemptEnd::Kind::refused, "this machine is in no fleet"};
  auto keys = id->keys();
  if (!keys) return {AttemptEnd::Kind::refused, "this machine is in no fleet"};
  auto failed = [](std::string t) { return AttemptEnd{AttemptEnd::Kind::failed, std::move(t)}; };

  auto opened = Socket::open(id->url, now_ms() + kLimitMs);
  if (!opened) {
    if (opened.error().timed_out) return failed("Kestrow didn't answer");
    return failed("couldn't reach Kestrow: " + opened.error().text);
  }
  Socket& s = **opened;
  auto first = read_frame(s, true);
  if (!first) return failed(first.error());
  const auto* ch = std::get_if<Frame::Challenge>(&first->value);
  if (!ch) return failed("not a Kestrow: no challenge");
  if (ch->server_box != id->server_box || ch->server_sign != id->server_sign)
    return failed("this server's key isn't the one this machine joined: not connecting");

  ToServer hello{ToServer::Hello{ch->challenge, id->machine, version()}};
  auto sealed = keys->seal_json(ch->server_box, hello);
  if (!sealed) return failed(sealed.error());
  if (auto w = send(s, Frame{Frame::ToServer{keys->public_b64(), *sealed}}); !w) return failed(w.error());

  auto second = read_frame(s, true);
  if (!second) return failed(second.error());
  const auto* fs = std::get_if<Frame::FromServer>(&second->value);
  if (!fs) return failed("unexpected frame from Kestrow");
  auto answer = keys->open_json<FromServer>(ch->server_box, fs->sealed);
  if (!answer) return failed(answer.error());
  if (auto* r = std::get_if<FromServer::Refused>(&answer->value)) return {AttemptEnd::Kind::refused, r->reason};
  auto* w = std::get_if<FromServer::Welcome>(&answer->value);
  if (!w) return failed("unexpected answer: " + fleet_proto::wire::debug(*answer));

  auto outbox = std::make_shared<Outbox>();
  {
    std::lock_guard l(st.m);
    Shared& sh = st.shared;
    if (sh.generation != generation) {
      s.close();
      throw Stop{};
    }
    sh.machines = w->fleet;
    sh.state = "online";
    sh.note.reset();
    sh.retry_in.reset();
    if (sh.identity) sh.identity->join_string = w->join_string;
    sh.outbox = outbox;
  }
  emit_on(app, st);
  send_reports(st, std::nullopt, std::nullopt);
  return session(ctx, st, generation, s, outbox);
}

void run(const commands::Context& ctx, std::shared_ptr<State> st, uint64_t generation) {
  lib::Shell* app = ctx.app;
  uint64_t delay = kFirstDelay;
  for (;;) {
    {
      std::lock_guard l(st->m);
      if (st->shared.generation != generation) return;
      st->shared.state = "connecting";
      st->shared.retry_in.reset();
    }
    emit_on(app, *st);
    AttemptEnd end;
    try {
      end = attempt(ctx, *st, generation);
    } catch (const Stop&) {
      return;
    }
    int64_t deadline = 0;
    {
      std::lock_guard l(st->m);
      Shared& sh = st->shared;
      if (sh.generation != generation) return;
      if (sh.outbox) sh.outbox->close();
      sh.outbox.reset();
      sh.pending_asks.clear();
      for (auto& [id, call] : sh.pending_calls) call.slot.send(std::unexpected(std::string(kDropped)));
      sh.pending_calls.clear();
      for (auto& m : sh.machines) m.online = false;
      switch (end.kind) {
        case AttemptEnd::Kind::failed: sh.note = end.text; break;
        case AttemptEnd::Kind::dropped:
          delay = kFirstDelay;
          sh.note = "the connection dropped";
          break;
        case AttemptEnd::Kind::refused:
          sh.state = "refused";
          sh.note = end.text;
          break;
      }
      if (end.kind != AttemptEnd::Kind::refused) {
        sh.state = "connecting";
        sh.retry_in = delay;
        // Fixed before the event goes out, so whoever sees it sees the wait begun.
        deadline = now_ms() + static_cast<int64_t>(delay) * 1000;
      }
    }
    emit_on(app, *st);
    if (end.kind == AttemptEnd::Kind::refused) return;
    // Ends early only when the task has gone stale, which writes nothing.
    wait_until(deadline, [&] { return stale(*st, generation); });
    delay = std::min(delay * 2, kMaxDelay);
  }
}

}  // namespace

bool Outbox::put(Frame f) {
  std::lock_guard l(m_);
  if (closed_) return false;
  frames_.push_back(std::move(f));
  return true;
}

std::optional<Frame> Outbox::take() {
  std::lock_guard l(m_);
  if (frames_.empty()) return std::nullopt;
  Frame f = std::move(frames_.front());
  frames_.pop_front();
  return f;
}

void Outbox::close() {
  std::lock_guard l(m_);
  closed_ = true;
}

json::Json status_of(const Shared& s) {
  json::Json j = json::Json::object();
  j["joined"] = s.identity.has_value();
  j["machine"] = s.identity ? json::Json(s.identity->machine) : json::Json();
  j["join_string"] = s.identity ? json::Json(s.identity->join_string) : json::Json();
  j["state"] = s.state;
  j["note"] = s.note ? json::Json(*s.note) : json::Json();
  j["retry_in"] = s.retry_in ? json::Json(*s.retry_in) : json::Json();
  json::Json machines = json::Json::array();
  for (const auto& m : s.machines) machines.push_back(fleet_proto::wire::to_json(m));
  j["machines"] = std::move(machines);
  j["boss_until"] = json::Json();
  if (s.boss_cert && static_cast<int64_t>(now()) < s.boss_cert->expires) j["boss_until"] = s.boss_cert->expires;
  j["revision"] = s.revision;
  return j;
}

uint64_t now() {
  int64_t ms = unix_ms();
  return ms < 0 ? 0 : static_cast<uint64_t>(ms / 1000);
}

std::string version() { return util::kVersion; }

Fleet::Fleet() : state_(std::make_shared<State>()) {}

Fleet Fleet::create(const std::filesystem::path& path) {
  Fleet f;
  f.path_ = path;
  auto id = identity::Identity::load(path);
  if (id) {
    if (auto keys = id->keys(); !keys) {
      diagnostics::warn(kTarget, "{} is unreadable (box_secret: {}): this machine is in no fleet", util::quoted(path),
                        keys.error());
      id.reset();
    }
  }
  f.state_->shared.state = id ? "connecting" : "off";
  f.state_->shared.identity = std::move(id);
  return f;
}

Fleet::Held Fleet::lock() const { return Held(state_->m, state_->shared); }

void Fleet::start(const commands::Context& app) {
  {
    auto held = lock();
    if (!held->identity) return;
  }
  spawn(app);
}

void Fleet::spawn(const commands::Context& app) {
  uint64_t generation = 0;
  {
    auto held = lock();
    generation = ++held->generation;
  }
  prepare_tls();
  auto st = state_;
  st->tasks.fetch_add(1);
  // Its own thread: a command waiting in `ask` holds a thread of the run time,
  // and the connection must go on however many wait.
  std::thread([ctx = app, st, generation] {
    try {
      run(ctx, st, generation);
    } catch (const std::exception& e) {
      diagnostics::error(kTarget, "the connection task failed: {}", e.what());
    }
    st->tasks.fetch_sub(1);
  }).detach();
}

json::Json Fleet::status() const {
  auto held = lock();
  return status_of(*held);
}

void Fleet::emit(const commands::Context& app) const { emit_on(app.app, *state_); }

bool Fleet::settle(std::chrono::milliseconds limit) const {
  auto until = std::chrono::steady_clock::now() + limit;
  while (state_->tasks.load() > 0) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

std::expected<json::Json, std::string> Fleet::join(const commands::Context& app, std::string_view join_string,
                                                   std::string_view name, std::string_view password,
                                                   std::string_view code) {
  {
    auto held = lock();
    if (held->identity) return std::unexpected(std::string("this machine is in a fleet already: leave it first"));
  }
  auto js = fleet_proto::join::JoinString::parse(join_string);
  if (!js) return std::unexpected(js.error());
  auto opened = Socket::open(js->url, now_ms() + kLimitMs);
  if (!opened) {
    if (opened.error().timed_out) return std::unexpected(fmt::format("no answer from {}", js->url));
    return std::unexpected(fmt::format("couldn't reach {}: {}", js->url, opened.error().text));
  }
  Socket& s = **opened;
  // Each of the join's reads ends 30 s after it starts, however often the
  // server pings, so the join always ends within its limits.
  auto first = read_frame(s, false);
  if (!first) return std::unexpected(first.error());
  const auto* ch = std::get_if<Frame::Challenge>(&first->value);
  if (!ch) return std::unexpected(std::string("not a Kestrow: no challenge"));
  if (fleet_proto::crypto::fingerprint(ch->server_box, ch->server_sign) != js->fingerprint)
    return std::unexpected(
        std::string("this is not the Kestrow your join string names: its key doesn't match. Nothing was sent."));

  auto keys = BoxKeys::generate();
  ToServer request{ToServer::Join{ch->challenge, std::string(util::trim(name)), std::string(password),
                                  std::string(util::trim(code)), version()}};
  auto sealed = keys.seal_json(ch->server_box, request);
  if (!sealed) return std::unexpected(sealed.error());
  if (auto w = send(s, Frame{Frame::ToServer{keys.public_b64(), *sealed}}); !w) return std::unexpected(w.error());

  auto second = read_frame(s, false);
  if (!second) return std::unexpected(second.error());
  const auto* fs = std::get_if<Frame::FromServer>(&second->value);
  if (!fs) return std::unexpected(std::string("unexpected frame from Kestrow"));
  auto answer = keys.open_json<FromServer>(ch->server_box, fs->sealed);
  if (!answer) return std::unexpected(answer.error());
  if (auto* r = std::get_if<FromServer::Refused>(&answer->value)) return std::unexpected(r->reason);
  auto* w = std::get_if<FromServer::Welcome>(&answer->value);
  if (!w) return std::unexpected("unexpected answer: " + fleet_proto::wire::debug(*answer));
  s.close();

  auto id = identity::Identity::create(w->join_string, js->url, js->fingerprint, ch->server_box, ch->server_sign,
                                       w->machine, keys);
  if (auto saved = id.save(path_); !saved) return std::unexpected(saved.error());
  {
    auto held = lock();
    held->identity = std::move(id);
  }
  spawn(app);
  // The answer is the status the event carried, so the page sees one revision.
  return emit_on(app.app, *state_);
}

std::expected<json::Json, std::string> Fleet::leave(const commands::Context& app) {
  {
    Shared old;
    auto held = lock();
    uint64_t generation = held->generation + 1;
    auto reports = std::move(held->reports);
    uint64_t revision = held->revision;
    if (held->outbox) held->outbox->close();
    old = std::move(*held);
    *held = Shared{};
    held->reports = std::move(reports);
    held->generation = generation;
    held->revision = revision;
    // The old record goes while the lock is held: its waiting asks and calls fail.
    for (auto& [id, call] : old.pending_calls) call.slot.send(std::unexpected(std::string(kDropped)));
    old = Shared{};
  }
  struct stat st {};
  if (::lstat(path_.c_str(), &st) == 0 && ::unlink(path_.c_str()) != 0) {
    std::string err = util::os_error(errno);
    // The record is cleared already: the page must see that, though the file stays.
    emit(app);
    return std::unexpected(err);
  }
  return emit_on(app.app, *state_);
}

std::expected<FromServer, std::string> Fleet::ask(const ToServer& request) const {
  auto slot = std::make_shared<Slot<FromServer>>();
  {
    auto held = lock();
    if (!held->identity) return std::unexpected(std::string("this machine is in no fleet"));
    auto keys = held->identity->keys();
    if (!keys) return std::unexpected(keys.error());
    auto sealed = keys->seal_json(held->identity->server_box, request);
    if (!sealed) return std::unexpected(sealed.error());
    if (!held->outbox) return std::unexpected(std::string("not connected to Kestrow"));
    held->pending_asks.emplace_back(slot);
    if (!held->outbox->put(Frame{Frame::ToServer{keys->public_b64(), *sealed}})) {
      held->pending_asks.pop_back();
      return std::unexpected(std::string("not connected to Kestrow"));
    }
  }
  auto deadline = now_ms() + kLimitMs;
  if (!wait_until(deadline, [&] { return slot->ready(); }))
    return std::unexpected(std::string("Kestrow didn't answer"));
  if (auto v = slot->take()) return std::move(*v);
  return std::unexpected(std::string(kDropped));
}

bool is_final(const json::Json& payload) {
  if (!payload.is_object()) return false;
  auto e = payload.find("event");
  if (e == payload.end() || !e->is_object()) return false;
  auto k = e->find("kind");
  if (k == e->end() || !k->is_string()) return false;
  const auto& kind = k->get_ref<const std::string&>();
  return kind == "done" || kind == "synced" || kind == "checked" || kind == "failed";
}

void send_job_event(Shared& s, const std::string& machine, const json::Json& event) {
  if (!s.identity || !s.outbox) return;
  auto m = std::find_if(s.machines.begin(), s.machines.end(), [&](const MachineInfo& x) { return x.name == machine; });
  if (m == s.machines.end()) return;
  auto keys = s.identity->keys();
  if (!keys) return;
  auto sealed = keys->seal_json(m->box_key, Peer{Peer::Event{"job", event}});
  if (!sealed) return;
  s.outbox->put(Frame{Frame::Relay{relay_id(), "", machine, std::move(*sealed), std::nullopt}});
}

namespace test_seam {
util::Seam<std::function<void()>>& serve_job_pause() {
  static util::Seam<std::function<void()>> seam;
  return seam;
}
util::Seam<std::function<void()>>& register_job_pause() {
  static util::Seam<std::function<void()>> seam;
  return seam;
}
}  // namespace test_seam

std::expected<json::Json, std::string> Fleet::take_command(const commands::Context& app, std::string_view password,
                                                           std::string_view code) {
  auto answer = ask(ToServer{ToServer::TakeCommand{std::string(password), std::string(util::trim(code))}});
  if (!answer) return std::unexpected(answer.error());
  if (auto* c = std::get_if<FromServer::Command>(&answer->value)) {
    {
      auto held = lock();
      held->boss_cert = c->cert;
    }
    return emit_on(app.app, *state_);
  }
  if (auto* r = std::get_if<FromServer::Refused>(&answer->value)) return std::unexpected(r->reason);
  return std::unexpected("unexpected answer: " + fleet_proto::wire::debug(*answer));
}

json::Json Fleet::drop_command(const commands::Context& app) {
  {
    auto held = lock();
    held->boss_cert.reset();
  }
  // The server is told, but the session is gone here whatever it answers.
  (void)ask(ToServer{ToServer::DropCommand{}});
  return emit_on(app.app, *state_);
}

std::expected<BossCert, std::string> Fleet::boss_cert(const commands::Context& app) {
  std::optional<BossCert> cert;
  {
    auto held = lock();
    cert = held->boss_cert;
  }
  if (!cert || cert->expires <= static_cast<int64_t>(now())) return std::unexpected(std::string(kNoSession));
  if (cert->expires - static_cast<int64_t>(now()) > kRenewWithin) return *cert;
  auto answer = ask(ToServer{ToServer::Renew{}});
  if (!answer) return std::unexpected(answer.error());
  if (auto* c = std::get_if<FromServer::Command>(&answer->value)) {
    {
      auto held = lock();
      held->boss_cert = c->cert;
    }
    emit(app);
    return c->cert;
  }
  {
    auto held = lock();
    held->boss_cert.reset();
  }
  emit(app);
  return std::unexpected(std::string("the Boss session has ended: take command again"));
}

CallResult Fleet::call(const commands::Context& app, const std::string& machine, const std::string& command,
                       const json::Json& args) {
  auto cert = boss_cert(app);
  if (!cert) return std::unexpected(cert.error());
  std::optional<BoxKeys> keys;
  std::string box;
  std::shared_ptr<Outbox> out;
  {
    auto held = lock();
    if (!held->identity) return std::unexpected(std::string("this machine is in no fleet"));
    auto m = std::find_if(held->machines.begin(), held->machines.end(),
                          [&](const MachineInfo& x) { return x.name == machine; });
    if (m == held->machines.end()) return std::unexpected(fmt::format("no machine named {} in the fleet", machine));
    auto k = held->identity->keys();
    if (!k) return std::unexpected(k.error());
    keys.emplace(std::move(*k));
    box = m->box_key;
    if (!held->outbox) return std::unexpected(std::string("not connected to Kestrow"));
    out = held->outbox;
  }
  std::string id = relay_id();
  auto sealed = keys->seal_json(box, Peer{Peer::Call{std::move(*cert), command, args}});
  if (!sealed) return std::unexpected(sealed.error());
  auto slot = std::make_shared<Slot<CallResult>>();
  auto forget = [&] {
    auto held = lock();
    held->pending_calls.erase(id);
  };
  {
    auto held = lock();
    held->pending_calls.insert_or_assign(id, PendingCall{machine, Sender<CallResult>(slot)});
  }
  if (!out->put(Frame{Frame::Relay{id, "", machine, std::move(*sealed), std::nullopt}})) {
    forget();
    return std::unexpected(std::string("not connected to Kestrow"));
  }
  std::optional<CallResult> result;
  if (wait_until(now_ms() + kCallLimitMs, [&] { return slot->ready(); })) result = slot->take();
  if (!result) {
    forget();
    return std::unexpected(fmt::format("{} didn't answer", machine));
  }
  if (*result && (*result)->is_string() && command.starts_with("start_") && command.ends_with("_job"))
    register_remote_job(app, machine, (*result)->get<std::string>());
  return std::move(*result);
}

void Fleet::set_runner(Runner runner) {
  std::lock_guard l(state_->runner_m);
  state_->runner = std::move(runner);
}

void Fleet::register_remote_job(const commands::Context& app, const std::string& machine, const std::string& job_id) {
  std::unique_lock l(state_->m);
  Shared& sh = state_->shared;
  auto kept = take_held(sh.early_job_events, std::make_pair(machine, job_id));
  if (std::none_of(kept.begin(), kept.end(), [](const json::Json& e) { return is_final(e); }))
    sh.remote_jobs[job_id] = machine;
  // Events of this job that come in from here on wait for these to be emitted.
  std::unique_lock order(state_->emit_order);
  l.unlock();
  if (auto pause = test_seam::register_job_pause().get()) pause();
  for (const auto& e : kept) emit_quietly(app.app, "job-event", e);
}

void Fleet::forward_job(std::string_view job_id, const jobs::JobEventPayload& payload) {
  auto held = lock();
  if (!held->identity) return;
  json::Json value;
  try {
    value = json::Json(payload);
  } catch (...) {
    return;
  }
  equiv::redact_keys_in(value);
  std::string id(job_id);
  if (auto it = held->job_callers.find(id); it != held->job_callers.end()) {
    std::string caller = it->second;
    if (is_final(value)) held->job_callers.erase(it);
    send_job_event(*held, caller, value);
    return;
  }
  hold(held->recent_job_events, id, std::move(value));
}

void Fleet::serve_job(std::string_view job_id, std::string_view caller) {
  auto held = lock();
  std::string id(job_id), to(caller);
  auto kept = take_held(held->recent_job_events, id);
  if (std::none_of(kept.begin(), kept.end(), [](const json::Json& e) { return is_final(e); }))
    held->job_callers[id] = to;
  if (auto pause = test_seam::serve_job_pause().get()) pause();
  // Still under the lock: a newer event of the job cannot overtake these.
  for (const auto& e : kept) send_job_event(*held, to, e);
}

std::optional<std::string> Fleet::job_caller(std::string_view job_id) const {
  auto held = lock();
  auto it = held->job_callers.find(std::string(job_id));
  if (it == held->job_callers.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> Fleet::remote_job_machine(std::string_view job_id) const {
  auto held = lock();
  auto it = held->remote_jobs.find(std::string(job_id));
  if (it == held->remote_jobs.end()) return std::nullopt;
  return it->second;
}

void Fleet::set_report_lookup(ReportLookup lookup) {
  std::lock_guard l(state_->runner_m);
  state_->report_lookup = std::move(lookup);
}

void Fleet::report(const commands::Context& app, std::string_view repo_path, const git::RepoStatus& status) {
  ReportLookup lookup;
  {
    std::lock_guard l(state_->runner_m);
    lookup = state_->report_lookup;
  }
  // The library is read before the fleet lock is taken, never under it.
  std::optional<ReportSource> source = lookup ? lookup(std::string(repo_path)) : std::nullopt;
  if (!source) return;
  json::Json r = json::Json::object();
  r["ahead"] = status.ahead;
  r["at"] = now();
  r["behind"] = status.behind;
  r["branch"] = status.current_branch ? json::Json(*status.current_branch) : json::Json();
  r["changed"] = status.changed_files;
  r["name"] = source->name;
  r["place"] = source->place;
  r["unpushed"] = status.unpushed_branches;
  r["url"] = source->url;
  {
    auto held = lock();
    auto without_time = [](json::Json j) {
      if (j.is_object()) j.erase("at");
      return j;
    };
    if (auto it = held->reports.find(source->url);
        it != held->reports.end() && without_time(std::get<0>(it->second)) == without_time(r))
      return;
    held->reports.insert_or_assign(source->url, std::make_tuple(r, source->repo_id, std::string(repo_path)));
    if (!held->identity) return;
  }
  send_reports(*state_, std::nullopt, source->url);
  emit_quietly(app.app, "fleet-statuses", json::Json());
}

json::Json Fleet::grid() const {
  auto held = lock();
  json::Json rows = json::Json::array();
  for (const auto& [url, entry] : held->reports) {
    json::Json row = std::get<0>(entry);
    row["machine"] = held->identity ? held->identity->machine : std::string();
    row["key"] = remote::normalise_remote(url);
    row["repo_id"] = std::get<1>(entry);
    row["path"] = std::get<2>(entry);
    rows.push_back(std::move(row));
  }
  for (const auto& [key, report] : held->statuses) {
    json::Json row = report;
    row["machine"] = key.first;
    auto url = row.find("url");
    row["key"] = url != row.end() && url->is_string() ? remote::normalise_remote(url->get<std::string>()) : "";
    rows.push_back(std::move(row));
  }
  json::Json out = json::Json::object();
  out["here"] = held->identity ? json::Json(held->identity->machine) : json::Json();
  out["reports"] = std::move(rows);
  return out;
}

}  // namespace fleet::client
