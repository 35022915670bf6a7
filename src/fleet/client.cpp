#include "fleet/client.hpp"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "diagnostics/diagnostics.hpp"
#include "fleet/clock.hpp"
#include "fleet/ws.hpp"
#include "fleet_proto/join.hpp"
#include "lib/shell/dispatcher.hpp"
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

using fleet_proto::crypto::BoxKeys;
using State = Fleet::State;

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

// This machine's stored status reports to every machine, or to one. Reports are
// not shared yet, so there is nothing to send.
void send_reports(lib::Shell*, State&, const std::optional<std::string>&) {}

struct AttemptEnd {
  enum class Kind { refused, dropped, failed };
  Kind kind;
  std::string text;
};

// One parsed frame while online; an ending stops the online loop.
std::optional<AttemptEnd> incoming(lib::Shell* app, State& st, const Frame& frame) {
  std::unique_lock l(st.m);
  Shared& sh = st.shared;
  if (!sh.identity) return std::nullopt;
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
    if (newly_seen) send_reports(app, st, m.name);
    emit_on(app, st);
    if (app) app->emit("fleet-statuses", json::Json());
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
AttemptEnd session(lib::Shell* app, State& st, uint64_t generation, Socket& s, Outbox& out) {
  for (;;) {
    bool acted = false;
    if (auto f = out.take()) {
      if (!s.write(f->text())) return {AttemptEnd::Kind::dropped, ""};
      acted = true;
    } else if (s.poll_message()) {
      Message m = s.read(-1, 0);
      if (m.kind != Message::Kind::text) return {AttemptEnd::Kind::dropped, ""};
      auto frame = Frame::parse(m.text);
      // Text that is no frame is passed over at once.
      if (!frame) continue;
      if (auto end = incoming(app, st, *frame)) return *end;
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

AttemptEnd attempt(lib::Shell* app, State& st, uint64_t generation) {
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
  send_reports(app, st, std::nullopt);
  return session(app, st, generation, s, *outbox);
}

void run(lib::Shell* app, std::shared_ptr<State> st, uint64_t generation) {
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
      end = attempt(app, *st, generation);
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
      for (auto& [id, call] : sh.pending_calls) call.send(std::unexpected(std::string(kDropped)));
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
  std::thread([shell = app.app, st, generation] {
    try {
      run(shell, st, generation);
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
    for (auto& [id, call] : old.pending_calls) call.send(std::unexpected(std::string(kDropped)));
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

void Fleet::forward_job(std::string_view, const jobs::JobEventPayload&) {}

std::optional<std::string> Fleet::remote_job_machine(std::string_view) const { return std::nullopt; }

void Fleet::report(const commands::Context&, std::string_view, const git::RepoStatus&) {}

}  // namespace fleet::client
