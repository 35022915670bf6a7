#pragma once
// Everything that travels between a machine and the relay: the frames (one
// WebSocket text message each) and the three kinds of sealed message inside
// them. Written as compact JSON with "type" first and the fields in a fixed
// order; read strictly (unknown keys skipped, a duplicate or a missing field,
// trailing text and an unknown tag are faults).
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "fleet_proto/crypto.hpp"
#include "util/json/json.hpp"

namespace fleet_proto::wire {

using crypto::BossCert;
using crypto::Sealed;

// The server's record of one member.
struct MachineInfo {
  std::string name;
  std::string box_key;
  bool online = false;
  std::optional<int64_t> last_seen;
  std::optional<std::string> version;
  bool revoked = false;
  bool operator==(const MachineInfo&) const = default;
};

// Requests from a machine to the server.
struct ToServer {
  struct Join {
    std::string challenge, name, password, code, version;
  };
  struct Hello {
    std::string challenge, name, version;
  };
  struct GetFleet {};
  struct TakeCommand {
    std::string password, code;
  };
  struct Renew {};
  struct DropCommand {};
  struct Revoke {
    std::optional<std::string> machine;
  };
  std::variant<Join, Hello, GetFleet, TakeCommand, Renew, DropCommand, Revoke> value;
};

// Answers and notices from the server to a machine.
struct FromServer {
  struct Welcome {
    std::string machine, join_string;
    std::vector<MachineInfo> fleet;
  };
  struct Refused {
    std::string reason;
  };
  struct Fleet {
    std::vector<MachineInfo> machines;
  };
  struct Command {
    BossCert cert;
  };
  struct Presence {
    MachineInfo machine;
  };
  struct Revoked {};
  struct Error {
    std::string message;
  };
  std::variant<Welcome, Refused, Fleet, Command, Presence, Revoked, Error> value;
};

// Messages from one machine to another through the server.
struct Peer {
  struct Call {
    BossCert cert;
    std::string command;
    json::Json args;
  };
  // The answer of a call, or its error message.
  struct Reply {
    std::expected<json::Json, std::string> result;
  };
  struct Event {
    std::string kind;
    json::Json data;
  };
  std::variant<Call, Reply, Event> value;
};

struct Frame {
  struct Challenge {
    std::string challenge, server_box, server_sign;
  };
  struct ToServer {
    std::string sender;
    Sealed sealed;
  };
  struct FromServer {
    Sealed sealed;
  };
  struct Relay {
    std::string id;
    std::string from;  // empty when sent; the server sets it on delivery
    std::string to;
    Sealed sealed;
    std::optional<std::string> keep;
  };
  struct Undelivered {
    std::string id, reason;
  };
  std::variant<Challenge, ToServer, FromServer, Relay, Undelivered> value;

  // The compact JSON of one WebSocket text message.
  std::string text() const;
  // "not a frame: {reader's fault}".
  [[nodiscard]] static std::expected<Frame, std::string> parse(std::string_view text);
};

// The JSON form of each record, fields in written order.
json::Json to_json(const MachineInfo& m);
json::Json to_json(const Sealed& s);
json::Json to_json(const BossCert& c);
json::Json to_json(const ToServer& m);
json::Json to_json(const FromServer& m);
json::Json to_json(const Peer& m);
json::Json to_json(const Frame& f);

// Readers of one JSON value of each kind.
[[nodiscard]] json::Result<MachineInfo> read_machine_info(const json::Node& n);
[[nodiscard]] json::Result<Sealed> read_sealed(const json::Node& n);
[[nodiscard]] json::Result<BossCert> read_boss_cert(const json::Node& n);
[[nodiscard]] json::Result<ToServer> read_to_server(const json::Node& n);
[[nodiscard]] json::Result<FromServer> read_from_server(const json::Node& n);
[[nodiscard]] json::Result<Peer> read_peer(const json::Node& n);
[[nodiscard]] json::Result<Frame> read_frame(const json::Node& n);

// One message of kind M from a whole text (white space around it only); the
// fault is the reader's description with its position.
template <class M>
[[nodiscard]] std::expected<M, std::string> read_text(std::string_view text);

// "Welcome { machine: \"m1\", ... }": the form that "unexpected answer: {:?}" shows.
std::string debug(const FromServer& m);

}  // namespace fleet_proto::wire
