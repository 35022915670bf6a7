/*
 * Turns the fleet's messages into JSON objects tagged by "type" and reads them back. Writing a
 * message goes from its to_json overload through std::visit to tagged. Reading starts in
 * read_text, which parses the text into nodes and hands the root to the reader for the wanted
 * kind; read_tagged then picks a variant by its tag, and that variant's field table fills a fresh
 * value. Faults travel up as json::Error values and become plain text in read_text. A frame
 * carries sealed boxes as they stand, so the message inside one is read in a separate pass, after
 * the box is opened.
 */
#include "fleet_proto/wire.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <initializer_list>

#include "util/json/text.hpp"

namespace fleet_proto::wire {

using json::Json;
using json::Node;
using json::Result;

namespace {

using Reader = std::function<Result<void>(const Node&)>;

// Joins a value reader to the field it fills. The result holds a reference to `out`, so it must
// not outlive that field; the tables below are built and used up within one call. On a fault `out`
// keeps its old value, because the assignment comes after the check.
template <class T, class F>
Reader into(T& out, F read) {
  return [&out, read](const Node& n) -> Result<void> {
    auto v = read(n);
    if (!v) return std::unexpected(v.error());
    out = std::move(*v);
    return {};
  };
}
Reader text(std::string& out) { return json::into(out); }
Reader flag(bool& out) { return json::into(out); }
Reader integer(int64_t& out) { return into(out, json::as_i64); }
// Takes whatever JSON stands there, null and nested objects included, and has no fault of its own.
// Call arguments and event data pass through it, so judging their shape is left to the code that
// uses them.
Reader any(Json& out) {
  return [&out](const Node& n) -> Result<void> {
    out = n.to_json();
    return {};
  };
}
Reader sealed(Sealed& out) { return into(out, read_sealed); }
Reader cert(BossCert& out) { return into(out, read_boss_cert); }
Reader machines(std::vector<MachineInfo>& out) {
  return into(out, [](const Node& n) { return json::as_array<MachineInfo>(n, read_machine_info); });
}

// The tag of a tagged object, wherever "type" stands in it.
Result<std::string> tag_of(const Node& n, std::string_view expected) {
  if (!n.is_object()) return std::unexpected(json::invalid_type(n, expected));
  const Node::Member* tag = nullptr;
  // Runs on after the first match, so {"type":"join","type":"hello"} is a fault and no choice
  // between the two is made. That fault is placed at the second key's end, a missing tag at the
  // object's end.
  for (const auto& m : n.members) {
    if (m.key != "type") continue;
    if (tag) return std::unexpected(json::Error{"duplicate field `type`", m.key_end});
    tag = &m;
  }
  if (!tag) return std::unexpected(json::Error{"missing field `type`", n.end});
  return json::as_string(tag->value);
}

// One variant: its tag, and the reader of its fields into a fresh value.
template <class V>
struct Variant {
  std::string_view tag;
  std::function<Result<V>(const Node&)> read;
};

// Compares the tag with the variants in order and lets the first match read the whole object.
// `names` serves only the fault for an unknown tag, and nothing ties it to `variants`: a new
// variant has to be added to both lists, or that fault is built from an outdated one.
template <class V>
Result<V> read_tagged(const Node& n, std::string_view expected, std::initializer_list<Variant<V>> variants,
                      std::initializer_list<std::string_view> names) {
  auto tag = tag_of(n, expected);
  if (!tag) return std::unexpected(tag.error());
  for (const auto& v : variants)
    if (v.tag == *tag) return v.read(n);
  const Node* t = n.find("type");
  return std::unexpected(json::unknown_variant(*t, *tag, names));
}

// A variant whose value is filled by a record reader.
template <class Outer, class Inner, class F>
Variant<Outer> variant_of(std::string_view tag, std::string_view record, F fields) {
  // The closure keeps `record` as a view, so pass a literal or other text that outlives the
  // variant.
  return Variant<Outer>{tag, [record, fields](const Node& n) -> Result<Outer> {
                          // The braces give members without an initialiser a zero or empty value,
                          // so a field that the table lets go missing still has a defined value.
                          Inner v{};
                          auto r = fields(n, record, v);
                          if (!r) return std::unexpected(r.error());
                          return Outer{std::move(v)};
                        }};
}

// The tag is set before the fields, and a field called "type" would overwrite it, so no variant
// may have a field of that name. With no fields the result is the tag alone: {"type":"renew"}.
Json tagged(std::string_view tag, std::initializer_list<std::pair<const char*, Json>> fields) {
  Json j = Json::object();
  j["type"] = std::string(tag);
  for (const auto& [k, v] : fields) j[k] = v;
  return j;
}

// Gathers one lambda per alternative into a single callable for std::visit. None of the lambdas
// takes a generic argument, so a new alternative without its own lambda stops the build instead of
// slipping through.
template <class... Ts>
struct Overload : Ts... {
  using Ts::operator()...;
};

// The debug text of one value, as "unexpected answer: {:?}" shows it.
std::string dbg(const std::string& s) { return util::quoted(std::string_view(s)); }
std::string dbg(bool b) { return b ? "true" : "false"; }
std::string dbg(int64_t i) { return std::to_string(i); }
// The text, bool and integer overloads must stay above this template. For built-in types and
// std::string the inner call finds only overloads declared before it. With the integer overload
// moved below, an int64_t would convert to bool, and 5 would print as Some(true) instead of
// Some(5).
template <class T>
std::string dbg(const std::optional<T>& v) {
  return v ? "Some(" + dbg(*v) + ")" : "None";
}
std::string dbg(const MachineInfo& m) {
  return fmt::format("MachineInfo {{ name: {}, box_key: {}, online: {}, last_seen: {}, version: {}, revoked: {} }}",
                     dbg(m.name), dbg(m.box_key), dbg(m.online), dbg(m.last_seen), dbg(m.version), dbg(m.revoked));
}
std::string dbg(const BossCert& c) {
  return fmt::format("BossCert {{ machine: {}, session: {}, expires: {}, signature: {} }}", dbg(c.machine),
                     dbg(c.session), dbg(c.expires), dbg(c.signature));
}
std::string dbg(const std::vector<MachineInfo>& list) {
  std::string out = "[";
  for (size_t i = 0; i < list.size(); ++i) {
    if (i) out += ", ";
    out += dbg(list[i]);
  }
  return out + "]";
}

}  // namespace

// ---- Records ----

Json to_json(const MachineInfo& m) {
  Json j = Json::object();
  j["name"] = m.name;
  j["box_key"] = m.box_key;
  j["online"] = m.online;
  j["last_seen"] = json::opt(m.last_seen);
  j["version"] = json::opt(m.version);
  j["revoked"] = m.revoked;
  return j;
}

Result<MachineInfo> read_machine_info(const Node& n) {
  MachineInfo m;
  // A missing `revoked` counts as false. The separate optional tells missing from given, and its
  // value goes into the record only after the whole record has been read without fault.
  std::optional<bool> revoked;
  // In each row the flag tells whether the key is required, and the reader after it stores the
  // value straight into its target. A record that fails halfway leaves `m` partly filled, but then
  // only the error is returned.
  auto r =
      json::read_record(n, "struct MachineInfo",
                        {{"name", true, text(m.name)},
                         {"box_key", true, text(m.box_key)},
                         {"online", true, flag(m.online)},
                         {"last_seen", false,
                          into(m.last_seen, [](const Node& v) { return json::as_optional<int64_t>(v, json::as_i64); })},
                         {"version", false, json::into(m.version)},
                         {"revoked", false, json::into(revoked)}});
  if (!r) return std::unexpected(r.error());
  m.revoked = revoked.value_or(false);
  return m;
}

Json to_json(const Sealed& s) {
  Json j = Json::object();
  j["nonce"] = s.nonce;
  j["data"] = s.data;
  return j;
}

// Checks that both members are text and no more; the base64 and the nonce's length matter only
// when the box is opened.
Result<Sealed> read_sealed(const Node& n) {
  Sealed s;
  auto r = json::read_record(n, "struct Sealed", {{"nonce", true, text(s.nonce)}, {"data", true, text(s.data)}});
  if (!r) return std::unexpected(r.error());
  return s;
}

// The signature covers BossCert::text(), not this object, so key order and spacing here don't
// affect it. A change to the machine, session or expiry does.
Json to_json(const BossCert& c) {
  Json j = Json::object();
  j["machine"] = c.machine;
  j["session"] = c.session;
  j["expires"] = c.expires;
  j["signature"] = c.signature;
  return j;
}

// Checks shape only. Signature, holder and expiry are judged by BossCert::check, which needs the
// relay's signing key, the sender and the time, and none of these is at hand here.
Result<BossCert> read_boss_cert(const Node& n) {
  BossCert c;
  auto r = json::read_record(n, "struct BossCert",
                             {{"machine", true, text(c.machine)},
                              {"session", true, text(c.session)},
                              {"expires", true, integer(c.expires)},
                              {"signature", true, text(c.signature)}});
  if (!r) return std::unexpected(r.error());
  return c;
}

// ---- ToServer ----

Json to_json(const ToServer& m) {
  // Tags and keys written here must match the table in read_to_server letter for letter; the
  // compiler doesn't compare them.
  return std::visit(
      Overload{
          [](const ToServer::Join& v) {
            return tagged("join", {{"challenge", v.challenge},
                                   {"name", v.name},
                                   {"password", v.password},
                                   {"code", v.code},
                                   {"version", v.version}});
          },
          [](const ToServer::Hello& v) {
            return tagged("hello", {{"challenge", v.challenge}, {"name", v.name}, {"version", v.version}});
          },
          [](const ToServer::GetFleet&) { return tagged("get_fleet", {}); },
          [](const ToServer::TakeCommand& v) {
            return tagged("take_command", {{"password", v.password}, {"code", v.code}});
          },
          [](const ToServer::Renew&) { return tagged("renew", {}); },
          [](const ToServer::DropCommand&) { return tagged("drop_command", {}); },
          [](const ToServer::Revoke& v) {
            return tagged("revoke", {{"machine", json::opt(v.machine)}});
          },
      },
      m.value);
}

// An empty record name goes with a variant that has no fields. Its reader ignores both the name
// and the node, so extra members are let through: {"type":"renew","x":1} reads as Renew.
Result<ToServer> read_to_server(const Node& n) {
  using T = ToServer;
  return read_tagged<T>(
      n, "internally tagged enum ToServer",
      {
          variant_of<T, T::Join>("join", "struct variant ToServer::Join",
                                 [](const Node& x, std::string_view rec, T::Join& v) {
                                   return json::read_record(x, rec,
                                                            {{"challenge", true, text(v.challenge)},
                                                             {"name", true, text(v.name)},
                                                             {"password", true, text(v.password)},
                                                             {"code", true, text(v.code)},
                                                             {"version", true, text(v.version)}});
                                 }),
          variant_of<T, T::Hello>("hello", "struct variant ToServer::Hello",
                                  [](const Node& x, std::string_view rec, T::Hello& v) {
                                    return json::read_record(x, rec,
                                                             {{"challenge", true, text(v.challenge)},
                                                              {"name", true, text(v.name)},
                                                              {"version", true, text(v.version)}});
                                  }),
          variant_of<T, T::GetFleet>("get_fleet", "",
                                     [](const Node&, std::string_view, T::GetFleet&) { return Result<void>{}; }),
          variant_of<T, T::TakeCommand>(
              "take_command", "struct variant ToServer::TakeCommand",
              [](const Node& x, std::string_view rec, T::TakeCommand& v) {
                return json::read_record(x, rec, {{"password", true, text(v.password)}, {"code", true, text(v.code)}});
              }),
          variant_of<T, T::Renew>("renew", "", [](const Node&, std::string_view, T::Renew&) { return Result<void>{}; }),
          variant_of<T, T::DropCommand>("drop_command", "",
                                        [](const Node&, std::string_view, T::DropCommand&) { return Result<void>{}; }),
          variant_of<T, T::Revoke>("revoke", "struct variant ToServer::Revoke",
                                   [](const Node& x, std::string_view rec, T::Revoke& v) {
                                     // The one ToServer field that may be missing:
                                     // {"type":"revoke"} reads as a Revoke with an empty
                                     // `machine`.
                                     return json::read_record(x, rec, {{"machine", false, json::into(v.machine)}});
                                   }),
      },
      {"join", "hello", "get_fleet", "take_command", "renew", "drop_command", "revoke"});
}

// ---- FromServer ----

Json to_json(const FromServer& m) {
  // Starts from an explicit array, so that a fleet with no machines is written as [], the form
  // that `machines` reads back as an empty list.
  auto list = [](const std::vector<MachineInfo>& ms) {
    Json a = Json::array();
    for (const auto& x : ms) a.push_back(to_json(x));
    return a;
  };
  return std::visit(Overload{
                        [&](const FromServer::Welcome& v) {
                          return tagged(
                              "welcome",
                              {{"machine", v.machine}, {"join_string", v.join_string}, {"fleet", list(v.fleet)}});
                        },
                        [](const FromServer::Refused& v) {
                          return tagged("refused", {{"reason", v.reason}});
                        },
                        [&](const FromServer::Fleet& v) {
                          return tagged("fleet", {{"machines", list(v.machines)}});
                        },
                        [](const FromServer::Command& v) {
                          return tagged("command", {{"cert", to_json(v.cert)}});
                        },
                        [](const FromServer::Presence& v) {
                          return tagged("presence", {{"machine", to_json(v.machine)}});
                        },
                        [](const FromServer::Revoked&) { return tagged("revoked", {}); },
                        [](const FromServer::Error& v) {
                          return tagged("error", {{"message", v.message}});
                        },
                    },
                    m.value);
}

// The rows of each table hold references into the `v` that variant_of made. A fault deep in one
// machine's record comes back through the nested readers and fails the whole message, so the
// caller never sees a Welcome or Fleet with part of its list.
Result<FromServer> read_from_server(const Node& n) {
  using T = FromServer;
  return read_tagged<T>(
      n, "internally tagged enum FromServer",
      {
          variant_of<T, T::Welcome>("welcome", "struct variant FromServer::Welcome",
                                    [](const Node& x, std::string_view rec, T::Welcome& v) {
                                      return json::read_record(x, rec,
                                                               {{"machine", true, text(v.machine)},
                                                                {"join_string", true, text(v.join_string)},
                                                                {"fleet", true, machines(v.fleet)}});
                                    }),
          variant_of<T, T::Refused>("refused", "struct variant FromServer::Refused",
                                    [](const Node& x, std::string_view rec, T::Refused& v) {
                                      return json::read_record(x, rec, {{"reason", true, text(v.reason)}});
                                    }),
          variant_of<T, T::Fleet>("fleet", "struct variant FromServer::Fleet",
                                  [](const Node& x, std::string_view rec, T::Fleet& v) {
                                    return json::read_record(x, rec, {{"machines", true, machines(v.machines)}});
                                  }),
          variant_of<T, T::Command>("command", "struct variant FromServer::Command",
                                    [](const Node& x, std::string_view rec, T::Command& v) {
                                      return json::read_record(x, rec, {{"cert", true, cert(v.cert)}});
                                    }),
          variant_of<T, T::Presence>(
              "presence", "struct variant FromServer::Presence",
              [](const Node& x, std::string_view rec, T::Presence& v) {
                return json::read_record(x, rec, {{"machine", true, into(v.machine, read_machine_info)}});
              }),
          variant_of<T, T::Revoked>("revoked", "",
                                    [](const Node&, std::string_view, T::Revoked&) { return Result<void>{}; }),
          variant_of<T, T::Error>("error", "struct variant FromServer::Error",
                                  [](const Node& x, std::string_view rec, T::Error& v) {
                                    return json::read_record(x, rec, {{"message", true, text(v.message)}});
                                  }),
      },
      {"welcome", "refused", "fleet", "command", "presence", "revoked", "error"});
}

// Text for people, not for parsing: no reader here takes it back. Values are written in full, join
// string and certificate signature included.
std::string debug(const FromServer& m) {
  return std::visit(
      Overload{
          [](const FromServer::Welcome& v) {
            return fmt::format("Welcome {{ machine: {}, join_string: {}, fleet: {} }}", dbg(v.machine),
                               dbg(v.join_string), dbg(v.fleet));
          },
          [](const FromServer::Refused& v) { return fmt::format("Refused {{ reason: {} }}", dbg(v.reason)); },
          [](const FromServer::Fleet& v) { return fmt::format("Fleet {{ machines: {} }}", dbg(v.machines)); },
          [](const FromServer::Command& v) { return fmt::format("Command {{ cert: {} }}", dbg(v.cert)); },
          [](const FromServer::Presence& v) { return fmt::format("Presence {{ machine: {} }}", dbg(v.machine)); },
          [](const FromServer::Revoked&) { return std::string("Revoked"); },
          [](const FromServer::Error& v) { return fmt::format("Error {{ message: {} }}", dbg(v.message)); },
      },
      m.value);
}

// ---- Peer ----

Json to_json(const Peer& m) {
  return std::visit(Overload{
                        [](const Peer::Call& v) {
                          return tagged("call", {{"cert", to_json(v.cert)}, {"command", v.command}, {"args", v.args}});
                        },
                        [](const Peer::Reply& v) {
                          // The outcome is an object with exactly one key, as read_result demands.
                          // A refusal with the text "busy" goes out as
                          // {"type":"reply","result":{"Err":"busy"}}.
                          Json result = Json::object();
                          if (v.result)
                            result["Ok"] = *v.result;
                          else
                            result["Err"] = v.result.error();
                          return tagged("reply", {{"result", result}});
                        },
                        [](const Peer::Event& v) {
                          return tagged("event", {{"kind", v.kind}, {"data", v.data}});
                        },
                    },
                    m.value);
}

namespace {

// {"Ok": any} or {"Err": text}, nothing else.
Result<std::expected<Json, std::string>> read_result(const Node& n) {
  if (!n.is_object()) return std::unexpected(json::invalid_type(n, "enum Result"));
  // Both {} and {"Ok":1,"Err":"x"} stop here, since with no key or two there is no telling which
  // outcome is meant. Past this check, front() has a member to refer to.
  if (n.members.size() != 1)
    return std::unexpected(json::Error{"expected an object with exactly one key, `Ok` or `Err`", n.end});
  const auto& m = n.members.front();
  using Outcome = std::expected<Json, std::string>;
  // Two layers of std::expected meet here: the outer tells whether the JSON could be read, the
  // inner is the peer's answer. std::in_place builds the inner one directly, so an `Err` still
  // counts as a successful reading. {"Ok":null} is a success too and holds a JSON null.
  if (m.key == "Ok") return Result<Outcome>(std::in_place, m.value.to_json());
  if (m.key == "Err") {
    auto e = json::as_string(m.value);
    if (!e) return std::unexpected(e.error());
    return Result<Outcome>(std::in_place, std::unexpect, std::move(*e));
  }
  // unknown_variant takes a node, but a key has none of its own. This blank one carries just the
  // key's end, so the fault is placed at the key and not at its value.
  Node key;
  key.end = m.key_end;
  return std::unexpected(json::unknown_variant(key, m.key, {"Ok", "Err"}));
}

}  // namespace

Result<Peer> read_peer(const Node& n) {
  using T = Peer;
  return read_tagged<T>(
      n, "internally tagged enum Peer",
      {
          variant_of<T, T::Call>("call", "struct variant Peer::Call",
                                 [](const Node& x, std::string_view rec, T::Call& v) {
                                   // `args` has to be present even when a command takes none; null
                                   // will do, since `any` accepts it.
                                   return json::read_record(x, rec,
                                                            {{"cert", true, cert(v.cert)},
                                                             {"command", true, text(v.command)},
                                                             {"args", true, any(v.args)}});
                                 }),
          variant_of<T, T::Reply>("reply", "struct variant Peer::Reply",
                                  [](const Node& x, std::string_view rec, T::Reply& v) {
                                    return json::read_record(x, rec, {{"result", true, into(v.result, read_result)}});
                                  }),
          variant_of<T, T::Event>(
              "event", "struct variant Peer::Event",
              [](const Node& x, std::string_view rec, T::Event& v) {
                return json::read_record(x, rec, {{"kind", true, text(v.kind)}, {"data", true, any(v.data)}});
              }),
      },
      {"call", "reply", "event"});
}

// ---- Frame ----

Json to_json(const Frame& f) {
  return std::visit(
      Overload{
          [](const Frame::Challenge& v) {
            return tagged("challenge",
                          {{"challenge", v.challenge}, {"server_box", v.server_box}, {"server_sign", v.server_sign}});
          },
          [](const Frame::ToServer& v) {
            return tagged("to_server", {{"sender", v.sender}, {"sealed", to_json(v.sealed)}});
          },
          [](const Frame::FromServer& v) {
            return tagged("from_server", {{"sealed", to_json(v.sealed)}});
          },
          [](const Frame::Relay& v) {
            Json j = tagged("relay", {{"id", v.id}, {"from", v.from}, {"to", v.to}, {"sealed", to_json(v.sealed)}});
            // An unset `keep` is left out of the object, and the reader lets the key be missing,
            // so unset survives a round trip. `from` differs: it is written even when empty,
            // though the reader can do without it.
            if (v.keep) j["keep"] = *v.keep;
            return j;
          },
          [](const Frame::Undelivered& v) {
            return tagged("undelivered", {{"id", v.id}, {"reason", v.reason}});
          },
      },
      f.value);
}

// Here T::ToServer and T::FromServer are the sealed envelopes, not the wire messages of the same
// name. A fault in the message inside a box can't show up at this stage, because only the nonce
// and data are looked at.
Result<Frame> read_frame(const Node& n) {
  using T = Frame;
  return read_tagged<T>(
      n, "internally tagged enum Frame",
      {
          variant_of<T, T::Challenge>("challenge", "struct variant Frame::Challenge",
                                      [](const Node& x, std::string_view rec, T::Challenge& v) {
                                        return json::read_record(x, rec,
                                                                 {{"challenge", true, text(v.challenge)},
                                                                  {"server_box", true, text(v.server_box)},
                                                                  {"server_sign", true, text(v.server_sign)}});
                                      }),
          variant_of<T, T::ToServer>("to_server", "struct variant Frame::ToServer",
                                     [](const Node& x, std::string_view rec, T::ToServer& v) {
                                       return json::read_record(
                                           x, rec,
                                           {{"sender", true, text(v.sender)}, {"sealed", true, sealed(v.sealed)}});
                                     }),
          variant_of<T, T::FromServer>("from_server", "struct variant Frame::FromServer",
                                       [](const Node& x, std::string_view rec, T::FromServer& v) {
                                         return json::read_record(x, rec, {{"sealed", true, sealed(v.sealed)}});
                                       }),
          variant_of<T, T::Relay>("relay", "struct variant Frame::Relay",
                                  [](const Node& x, std::string_view rec, T::Relay& v) {
                                    return json::read_record(x, rec,
                                                             {{"id", true, text(v.id)},
                                                              {"from", false, text(v.from)},
                                                              {"to", true, text(v.to)},
                                                              {"sealed", true, sealed(v.sealed)},
                                                              {"keep", false, json::into(v.keep)}});
                                  }),
          variant_of<T, T::Undelivered>(
              "undelivered", "struct variant Frame::Undelivered",
              [](const Node& x, std::string_view rec, T::Undelivered& v) {
                return json::read_record(x, rec, {{"id", true, text(v.id)}, {"reason", true, text(v.reason)}});
              }),
      },
      {"challenge", "to_server", "from_server", "relay", "undelivered"});
}

// Has no way to report failure: any exception, running out of memory included, prints a line and
// ends the process. A value that can't be serialised must therefore be kept from getting into a
// frame in the first place.
std::string Frame::text() const {
  try {
    return json::compact(to_json(*this));
  } catch (...) {
    std::fputs("frames serialise\n", stderr);
    std::abort();
  }
}

// Bad JSON and well-formed JSON that is no frame get the same prefix; the detail after it comes
// from read_text.
std::expected<Frame, std::string> Frame::parse(std::string_view text) {
  auto f = read_text<Frame>(text);
  if (!f) return std::unexpected("not a frame: " + f.error());
  return f;
}

// The text is parsed completely before any field is read, so a syntax fault near the end is
// reported ahead of a wrong field near the start.
template <class M>
std::expected<M, std::string> read_text(std::string_view text) {
  auto node = json::parse(text);
  if (!node) return std::unexpected(node.error().text());
  Result<M> m;
  // The branch is picked at compile time. The last `else` treats whatever is left as a Peer, so a
  // new kind needs its own branch above it.
  if constexpr (std::is_same_v<M, Frame>)
    m = read_frame(*node);
  else if constexpr (std::is_same_v<M, ToServer>)
    m = read_to_server(*node);
  else if constexpr (std::is_same_v<M, FromServer>)
    m = read_from_server(*node);
  else
    m = read_peer(*node);
  if (!m) return std::unexpected(m.error().text());
  return std::move(*m);
}

// The template's body is in this source file, so other source files can link only against the
// kinds instantiated here. A new kind needs a line here as well as its branch in read_text.
template std::expected<Frame, std::string> read_text<Frame>(std::string_view);
template std::expected<ToServer, std::string> read_text<ToServer>(std::string_view);
template std::expected<FromServer, std::string> read_text<FromServer>(std::string_view);
template std::expected<Peer, std::string> read_text<Peer>(std::string_view);

}  // namespace fleet_proto::wire
