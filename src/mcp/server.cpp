/*
 * Accepts agents on a Unix socket and serves their JSON-RPC requests line by line. start checks
 * the folder, binds and listens; the Hub then accepts on its strand and gives each Connection a
 * strand of its own. A connection is greeted and admitted to the registry, then loops through
 * reading, handling and responding, with requests for the backend run on a blocking worker that
 * posts the reply back. Stopping the Listener closes the acceptor, cuts the connections and
 * removes the socket file.
 */
#include "mcp/server.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "agent_tools/caller.hpp"
#include "diagnostics/diagnostics.hpp"
#include "lib/shell/runtime.hpp"
#include "mcp/endpoint.hpp"
#include "mcp/rpc.hpp"
#include "util/json/text.hpp"

namespace mcp::server {

namespace asio = boost::asio;
using json::Json;
using Socket = asio::local::stream_protocol::socket;
using Acceptor = asio::local::stream_protocol::acceptor;

namespace {
constexpr auto kAcceptPause = std::chrono::milliseconds(100);
// Besides a closed connection, end also stands for a read error and for a line that is not valid
// UTF-8.
enum class Read { line, end, too_long };
}  // namespace

struct Connection;

// What the accept task and every connection of one endpoint share.
struct Hub : std::enable_shared_from_this<Hub> {
  Hub(std::shared_ptr<agent_tools::Backend> b, std::shared_ptr<agents::Agents> a, OnChange c)
      : backend(std::move(b)), agents(std::move(a)), on_change(std::move(c)) {}

  const std::shared_ptr<agent_tools::Backend> backend;
  const std::shared_ptr<agents::Agents> agents;
  const OnChange on_change;
  // The acceptor and the timer are used on this strand only, handlers included, so they need no
  // lock.
  asio::strand<asio::io_context::executor_type> strand = asio::make_strand(lib::io());
  Acceptor acceptor{strand};
  asio::steady_timer pause{strand};

  // Needed because connections on other strands, and whoever calls stop, reach the two members
  // below.
  std::mutex m;
  bool stopped = false;                                            // under m
  std::map<const Connection*, std::shared_ptr<Connection>> conns;  // under m

  bool is_stopped() {
    std::lock_guard l(m);
    return stopped;
  }
  // Called without holding m, on the strand of the connection concerned.
  void changed(bool connected) const {
    if (on_change) on_change(connected);
  }
  void accept();
  // Dropping the last reference under m would run the connection's destructor with the lock held.
  // When stop has already taken the map, the lookup finds nothing and nothing happens.
  void forget(const Connection* conn) {
    std::shared_ptr<Connection> gone;  // released after the lock
    std::lock_guard l(m);
    if (auto it = conns.find(conn); it != conns.end()) {
      gone = std::move(it->second);
      conns.erase(it);
    }
  }
  void stop();
};

// One accepted connection, from its first line to its close. Every handler
// runs on the connection's own strand.
struct Connection : std::enable_shared_from_this<Connection> {
  // exec is declared before sock, so the executor is read before the socket is moved away.
  Connection(Socket s, std::shared_ptr<Hub> h) : exec(s.get_executor()), sock(std::move(s)), hub(std::move(h)) {}

  const asio::any_io_executor exec;
  Socket sock;
  // Hub and connection own each other while the connection is in conns; forget or Hub::stop breaks
  // the cycle.
  const std::shared_ptr<Hub> hub;
  std::array<char, kReadBuffer> chunk{};
  // May hold several lines at once when the client sends requests without waiting for replies.
  std::string buf;
  size_t scanned = 0;  // bytes of buf known to hold no line feed
  bool eof = false;
  // async_write only refers to the text, so it stays here until the handler has run. A second
  // write must not start before then.
  std::string out;

  // Set and read on the strand only. Handlers still arrive after the socket is closed, and they
  // check this before doing anything.
  bool closed = false;
  bool admitted = false;
  uint64_t id = 0;
  // The first line of a client that sent no hello; it is already a request and waits here for
  // serve.
  std::optional<std::string> pending;

  using LineDone = std::function<void(Read, std::string)>;

  // end is the length of the line and skip the length of its terminator. For "ping\r\n", end 5 and
  // skip 1 take six bytes and give "ping". A last line without a line feed has skip 0 and keeps a
  // trailing carriage return.
  static std::optional<std::string> take_line(std::string& from, size_t end, size_t skip) {
    std::string line = from.substr(0, end);
    from.erase(0, end + skip);
    if (skip && !line.empty() && line.back() == '\r') line.pop_back();
    if (!util::valid_utf8(line)) return std::nullopt;
    return line;
  }

  // Takes a line from buf if one is there, otherwise reads from the socket and tries again. done
  // may therefore run before this returns, and it does not run at all if the connection is closed
  // during a read.
  void read_line(LineDone done) {
    const auto nl = buf.find('\n', scanned);
    if (nl != std::string::npos) {
      scanned = 0;
      // nl does not count the line feed, so a line of exactly kMaxLine bytes still passes.
      if (nl > kMaxLine) return done(Read::too_long, {});
      auto line = take_line(buf, nl, 1);
      return line ? done(Read::line, std::move(*line)) : done(Read::end, {});
    }
    // After 8000 bytes without a line feed, the next search starts at 8000 instead of going over
    // them again.
    scanned = buf.size();
    // Keeps a line that never ends from growing buf beyond kMaxLine plus one chunk.
    if (buf.size() > kMaxLine) return done(Read::too_long, {});
    if (eof) {
      // The last line may lack its line feed.
      if (buf.empty()) return done(Read::end, {});
      scanned = 0;
      auto line = take_line(buf, buf.size(), 0);
      return line ? done(Read::line, std::move(*line)) : done(Read::end, {});
    }
    sock.async_read_some(asio::buffer(chunk), [self = shared_from_this(), done = std::move(done)](
                                                  const boost::system::error_code& ec, size_t n) mutable {
      if (self->closed) return;
      // The end of the stream is not reported yet: read_line first hands out what is left in buf.
      if (ec == asio::error::eof)
        self->eof = true;
      else if (ec)
        return done(Read::end, {});
      self->buf.append(self->chunk.data(), n);
      self->read_line(std::move(done));
    });
  }

  // done hears false when the write failed, and nothing when the connection was closed meanwhile.
  void write(std::string text, std::function<void(bool)> done) {
    out = std::move(text);
    asio::async_write(
        sock, asio::buffer(out),
        [self = shared_from_this(), done = std::move(done)](const boost::system::error_code& ec, size_t n) {
          if (self->closed) return;
          done(!ec && n > 0);
        });
  }

  // Must run on the strand, with the caller holding a reference, since forget may drop the hub's.
  // It leaves the registry alone: an admitted connection whose entry still stands must call leave
  // first.
  void close() {
    closed = true;
    boost::system::error_code ignored;
    sock.close(ignored);
    hub->forget(this);
  }

  // From outside: the registry cut the agent, or the endpoint stops (which
  // also takes the entry of an agent admitted while it was stopping).
  void cancel(bool leave) {
    // The caller may be on another thread, while sock and closed belong to the strand.
    asio::post(exec, [self = shared_from_this(), leave] {
      if (self->closed) return;
      if (leave && self->admitted) self->hub->agents->leave(self->id);
      self->close();
    });
  }

  void begin() {
    read_line([self = shared_from_this()](Read r, std::string l) { self->first(r, std::move(l)); });
  }

  // Tells a client that greets from one that starts with a request. Only the first gets a welcome
  // line; the second is admitted with an empty Hello.
  void first(Read r, std::string first_line) {
    // A first line that comes while the endpoint stops is never admitted.
    if (r != Read::line || hub->is_stopped()) return close();
    agents::Hello hello;
    bool said_hello = false;
    if (auto node = json::parse(first_line); node && node->is_object())
      if (const json::Node* h = node->find("tavrin-hello")) {
        // A hello that read_hello rejects still counts as one: the agent is welcomed, just without
        // a description.
        said_hello = true;
        if (auto read = agents::read_hello(*h)) hello = std::move(*read);
      }
    if (!said_hello) pending = std::move(first_line);

    auto admission = hub->agents->admit(hello);
    if (!admission) {
      diagnostics::info("mcp", "mcp: refused an agent: {}", admission.error());
      // Closing has to wait for the write to finish, or the agent might never see the reason.
      return write(line(json::sorted({{"tavrin-refused", admission.error()}})),
                   [self = shared_from_this()](bool) { self->close(); });
    }
    id = *admission;
    admitted = true;
    if (!said_hello) return serving();
    // Serving starts after the welcome is written, so no reply can come before it or replace out
    // while it is in use.
    write(line(json::sorted({{"tavrin-welcome", id}})), [self = shared_from_this()](bool ok) {
      if (!ok) {
        self->hub->agents->leave(self->id);
        return self->close();
      }
      self->serving();
    });
  }

  // What the registry holds to end a connection. The pointer is weak, so an entry does not keep a
  // closed connection alive, and cancel then does nothing.
  struct Handle : agents::Task {
    explicit Handle(std::weak_ptr<Connection> c) : conn(std::move(c)) {}
    std::weak_ptr<Connection> conn;
    void cancel() override {
      if (auto c = conn.lock()) c->cancel(false);
    }
  };

  void serving() {
    hub->changed(true);
    // If the entry has been cut already, the registry cancels the handle at once. That cancel is
    // only posted, so it takes effect after serve has returned.
    hub->agents->serving(id, std::make_shared<Handle>(weak_from_this()));
    serve();
  }

  // The next request, on a fresh stack: blank lines and unanswered
  // notifications must not nest one call per line.
  void next() {
    asio::post(exec, [self = shared_from_this()] {
      if (!self->closed) self->serve();
    });
  }

  void serve() {
    if (pending) {
      std::string l = std::move(*pending);
      pending.reset();
      return request(std::move(l));
    }
    read_line([self = shared_from_this()](Read r, std::string l) {
      switch (r) {
        case Read::end: return self->ended();
        case Read::too_long:
          // The rest of the oversized line could not be told from a new request, so the connection
          // ends after this error.
          return self->write(line(rpc::error(nullptr, -32700, "parse error")), [self](bool) { self->ended(); });
        case Read::line: return self->request(std::move(l));
      }
    });
  }

  // Handles one request at a time: the next line is read only after respond has written the reply
  // or found none, so replies keep the order of the requests.
  void request(std::string text) {
    if (util::trim(text).empty()) return next();
    auto node = json::parse(text);
    if (!node) return respond(false, rpc::error(nullptr, -32700, "parse error"));
    Json req = sorted_value(*node);

    const Json* name = rpc::at(req, "/params/name");
    const bool introduce = name && name->is_string() && name->get_ref<const std::string&>() == "introduce";
    const Json* m = rpc::at(req, "/method");
    const std::string method = m && m->is_string() ? m->get<std::string>() : std::string();
    // These requests can change how the agent is listed, so respond reports a change for them.
    const bool notable = method == "initialize" || introduce;

    if (method == "initialize" && rpc::at(req, "/params/clientInfo")) {
      const Json* client = rpc::at(req, "/params/clientInfo/title");
      // The name is tried only when there is no title; a title that is not a string is not
      // replaced by it.
      if (!client) client = rpc::at(req, "/params/clientInfo/name");
      if (client && client->is_string()) hub->agents->client(id, client->get_ref<const std::string&>());
    }
    if (method == "tools/call" && introduce) return respond(notable, introduction(req));

    // Read on the strand before the work moves to another thread. The entry may have been cut by
    // now, hence the fallback.
    const std::string label = hub->agents->label(id).value_or("agent");
    const auto session = hub->agents->session(id);
    // Runs off the strand, so a slow tool does not hold an I/O thread. self keeps the connection
    // alive until the reply is posted.
    lib::spawn_blocking([self = shared_from_this(), req = std::move(req), label, session, notable] {
      std::optional<Json> reply;
      diagnostics::run_guarded([&] {
        reply = agent_tools::as_caller(self->id, label, session, [&] { return rpc::handle(self->hub->backend, req); });
      });
      // Back to the strand, where the socket and out may be touched; the connection may have
      // closed during the call.
      asio::post(self->exec, [self, reply = std::move(reply), notable]() mutable {
        if (!self->closed) self->respond(notable, std::move(reply));
      });
    });
  }

  std::optional<Json> introduction(const Json& req) {
    const Json* given = rpc::at(req, "/params/arguments/name");
    // A missing name or one that is not a string becomes empty text, and introduce decides on it.
    const std::string name = given && given->is_string() ? given->get<std::string>() : std::string();
    Json result;
    if (auto label = hub->agents->introduce(id, name)) {
      const std::string text = fmt::format("Tavrin shows you as \u201c{}\u201d.", *label);
      result = json::sorted({{"content", Json::array({json::sorted({{"type", "text"}, {"text", text}})})},
                             {"structuredContent", json::sorted({{"message", text}})}});
    } else {
      result = json::sorted(
          {{"content", Json::array({json::sorted({{"type", "text"}, {"text", label.error()}})})}, {"isError", true}});
    }
    // Checked after the name was recorded, so a notification still renames the agent but gets no
    // answer.
    if (!req.contains("id")) return std::nullopt;
    return json::sorted({{"jsonrpc", "2.0"}, {"id", req.at("id")}, {"result", std::move(result)}});
  }

  void respond(bool notable, std::optional<Json> reply) {
    if (notable) hub->changed(true);
    // Nothing was written, so no handler has unwound the stack; next does that. After a write,
    // serve can be called directly.
    if (!reply) return next();
    write(line(*reply), [self = shared_from_this()](bool ok) {
      if (!ok) return self->ended();
      self->serve();
    });
  }

  // The entry goes before the change is reported, so a callback that lists the agents no longer
  // finds it.
  void ended() {
    hub->agents->leave(id);
    hub->changed(false);
    close();
  }
};

void Hub::accept() {
  // The strand made here becomes the executor of the accepted socket, and so the connection's own.
  acceptor.async_accept(asio::any_io_executor(asio::make_strand(lib::io())),
                        [self = shared_from_this()](const boost::system::error_code& ec, Socket s) {
                          // Closing the acceptor in stop makes the waiting accept fail with
                          // operation_aborted, which ends the loop.
                          if (self->is_stopped() || ec == asio::error::operation_aborted) return;
                          if (ec) {
                            diagnostics::warn("mcp", "mcp: connection failed: {}", ec.message());
                            // Out of descriptors, say: try again shortly rather than spin.
                            self->pause.expires_after(kAcceptPause);
                            self->pause.async_wait([self](const boost::system::error_code& waited) {
                              if (!waited && !self->is_stopped()) self->accept();
                            });
                            return;
                          }
                          // Only this user's own processes may speak for the user.
                          ucred peer{};
                          socklen_t len = sizeof peer;
                          if (::getsockopt(s.native_handle(), SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0) {
                            diagnostics::warn("mcp", "mcp: connection failed: {}", util::os_error(errno));
                            return self->accept();
                          }
                          if (peer.uid != ::geteuid()) {
                            diagnostics::warn("mcp", "mcp: refused a connection of uid {}: not this user's process",
                                              peer.uid);
                            return self->accept();
                          }
                          auto conn = std::make_shared<Connection>(std::move(s), self);
                          {
                            std::lock_guard l(self->m);
                            // stop may have run since the first check. Testing under the same lock
                            // as the insertion means a connection is either in the map that stop
                            // takes or never begins.
                            if (self->stopped) return;
                            self->conns.emplace(conn.get(), conn);
                          }
                          // This handler runs on the hub's strand, and the connection's state may
                          // only be touched on its own.
                          asio::post(conn->exec, [conn] { conn->begin(); });
                          self->accept();
                        });
}

// Sets the flag and takes the map in one step, so no connection can slip in between. The
// connections are cancelled after the lock is released.
void Hub::stop() {
  std::map<const Connection*, std::shared_ptr<Connection>> cut;
  {
    std::lock_guard l(m);
    stopped = true;
    cut = std::move(conns);
    conns.clear();
  }
  // An accept or a timer may be in progress on the strand, so closing them is posted there.
  asio::post(strand, [self = shared_from_this()] {
    boost::system::error_code ignored;
    self->acceptor.close(ignored);
    self->pause.cancel();
  });
  for (auto& [_, conn] : cut) conn->cancel(true);
}

Listener::Listener(std::filesystem::path socket, std::shared_ptr<Hub> hub, std::shared_ptr<agents::Agents> agents)
    : path_(util::lossy_utf8(socket)), socket_(std::move(socket)), hub_(std::move(hub)), agents_(std::move(agents)) {}

Listener& Listener::operator=(Listener&& other) noexcept {
  if (this != &other) {
    // The endpoint held so far is shut down before the other one is taken over.
    std::move(*this).stop();
    path_ = std::move(other.path_);
    socket_ = std::move(other.socket_);
    hub_ = std::move(other.hub_);
    agents_ = std::move(other.agents_);
  }
  return *this;
}

Listener::~Listener() { std::move(*this).stop(); }

// An empty hub_ means stopped or moved from. A second stop, such as the destructor's, then does
// nothing, and a moved-from Listener does not remove the socket file its successor uses. The hub
// stops first, so newcomers are turned away before the registry is emptied.
void Listener::stop() && {
  if (!hub_) return;
  auto hub = std::move(hub_);
  hub_.reset();
  hub->stop();
  if (agents_) agents_->disconnect_all();
  std::error_code ignored;
  std::filesystem::remove(socket_, ignored);
}

std::expected<Listener, std::string> start(const std::filesystem::path& data_dir,
                                           std::shared_ptr<agent_tools::Backend> backend,
                                           std::shared_ptr<agents::Agents> agents, OnChange on_change) {
  const std::filesystem::path socket_path = endpoint::endpoint(data_dir);
  const std::string path = util::lossy_utf8(socket_path);
  auto refused = [&](const std::string& why) {
    return std::unexpected(fmt::format("could not listen on {}: {}", path, why));
  };

  // Whoever can change the folder could put their own socket in its place.
  struct stat folder {};
  if (::stat(data_dir.c_str(), &folder) != 0) return refused(util::os_error(errno));
  // Mode 0755 passes, while 0775 is refused for its group write bit.
  if (folder.st_uid != ::geteuid() || (folder.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    return refused("the folder can be changed by other users");

  std::error_code ignored;
  // bind fails on an existing path even when nobody listens on it any more.
  std::filesystem::remove(socket_path, ignored);  // left by an earlier run

  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (socket_path.native().size() >= sizeof addr.sun_path) return refused(util::os_error(ENAMETOOLONG));
  std::memcpy(addr.sun_path, socket_path.c_str(), socket_path.native().size());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return refused(util::os_error(errno));
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    // Kept because close and remove may overwrite errno.
    const int err = errno;
    ::close(fd);
    return refused(util::os_error(err));
  }
  // Owner only, before anyone can connect.
  if (::chmod(socket_path.c_str(), 0600) != 0 || ::listen(fd, SOMAXCONN) != 0) {
    const int err = errno;
    ::close(fd);
    std::filesystem::remove(socket_path, ignored);
    return refused(util::os_error(err));
  }
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
    const int err = errno;
    ::close(fd);
    return std::unexpected(util::os_error(err));
  }

  // agents is copied, not moved, because the Listener below needs it as well.
  auto hub = std::make_shared<Hub>(std::move(backend), agents, std::move(on_change));
  // The acceptor belongs to the hub's strand. It owns fd once assign succeeds; until then the
  // descriptor must be closed by hand. start may have returned already, so an error here can only
  // be logged. Clients that connect earlier wait in the listen queue.
  asio::post(hub->strand, [hub, fd] {
    boost::system::error_code ec;
    hub->acceptor.assign(asio::local::stream_protocol(), fd, ec);
    if (ec) {
      ::close(fd);
      diagnostics::error("mcp", "mcp: {}", ec.message());
      return;
    }
    hub->accept();
  });
  diagnostics::info("mcp", "mcp: listening on {}", path);
  return Listener(socket_path, std::move(hub), std::move(agents));
}

// JSON escapes line feeds inside strings, so the one added here marks the end of the message.
std::string line(const Json& value) { return json::compact(value) + "\n"; }

// Rebuilds a parsed value with the members of each object in key order. The sort is stable and
// later assignments overwrite earlier ones, so the last of repeated keys wins: {"b":1,"a":2,"a":3}
// becomes {"a":3,"b":1}. Array items keep their order.
Json sorted_value(const json::Node& node) {
  switch (node.type) {
    case json::Node::Type::Array: {
      Json a = Json::array();
      for (const auto& item : node.items) a.push_back(sorted_value(item));
      return a;
    }
    case json::Node::Type::Object: {
      std::vector<const json::Node::Member*> members;
      for (const auto& m : node.members) members.push_back(&m);
      std::stable_sort(members.begin(), members.end(), [](auto* a, auto* b) { return a->key < b->key; });
      Json o = Json::object();
      for (const auto* m : members) o[m->key] = sorted_value(m->value);
      return o;
    }
    default: return node.to_json();
  }
}

}  // namespace mcp::server
