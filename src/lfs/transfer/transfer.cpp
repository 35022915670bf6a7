/*
 * Moves LFS objects between the local store and a server, or between two stores on disk. run
 * chooses by the endpoint's kind: copy_stores for a local one, otherwise Client::transfer, which
 * signs in, posts a batch of objects, and passes each one with the server's answer to download_one
 * or upload_one. A download streams through a Receiver into a temporary file and is placed in the
 * store only after its size and sha256 match. Objects that can't be found are collected as
 * missing, while a refusal or a failed request ends the whole server transfer.
 */
#include "lfs/transfer/transfer.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>

#include "fsutil/fsutil.hpp"
#include "lfs/answers.hpp"
#include "lfs/store/store.hpp"
#include "util/json/json.hpp"
#include "util/json/text.hpp"

namespace lfs::transfer {

namespace {

// The largest slice that is hashed and written in one step.
constexpr size_t kPiece = 65536;

struct Action {
  std::string href;
  std::map<std::string, std::string> header;
};
struct ObjectError {
  std::optional<int64_t> code;
  std::optional<std::string> message;
};
struct ObjectResponse {
  std::string oid;
  std::map<std::string, Action> actions;
  std::optional<ObjectError> error;
};

// The handlers fill the local record by reference, and it is returned only when the whole record
// was read without error.
json::Result<Action> read_action(const json::Node& n) {
  Action a;
  auto r = json::read_record(n, "struct Action",
                             {json::Field{"href", true, json::into(a.href)},
                              json::Field{"header", false, [&](const json::Node& h) -> json::Result<void> {
                                            auto m = json::as_map<std::string>(h, json::as_string);
                                            if (!m) return std::unexpected(m.error());
                                            a.header = std::move(*m);
                                            return {};
                                          }}});
  if (!r) return std::unexpected(r.error());
  return a;
}

json::Result<ObjectError> read_error(const json::Node& n) {
  ObjectError e;
  auto r = json::read_record(n, "struct ObjectError",
                             {json::Field{"code", false,
                                          [&](const json::Node& c) -> json::Result<void> {
                                            // A null code counts as no code, not as an error.
                                            if (c.is_null()) return {};
                                            auto v = json::as_u64(c);
                                            if (!v) return std::unexpected(v.error());
                                            // Codes must fit 16 bits: 65535 is accepted, 65536 is
                                            // refused as the wrong type.
                                            if (*v > 65535) return std::unexpected(json::invalid_type(c, "a u16"));
                                            e.code = static_cast<int64_t>(*v);
                                            return {};
                                          }},
                              json::Field{"message", false, json::into(e.message)}});
  if (!r) return std::unexpected(r.error());
  return e;
}

json::Result<ObjectResponse> read_object(const json::Node& n) {
  ObjectResponse o;
  auto r = json::read_record(n, "struct ObjectResponse",
                             {json::Field{"oid", true, json::into(o.oid)},
                              json::Field{"actions", false,
                                          [&](const json::Node& a) -> json::Result<void> {
                                            auto m = json::as_map<Action>(a, read_action);
                                            if (!m) return std::unexpected(m.error());
                                            o.actions = std::move(*m);
                                            return {};
                                          }},
                              json::Field{"error", false, [&](const json::Node& e) -> json::Result<void> {
                                            auto v = json::as_optional<ObjectError>(e, read_error);
                                            if (!v) return std::unexpected(v.error());
                                            o.error = std::move(*v);
                                            return {};
                                          }}});
  if (!r) return std::unexpected(r.error());
  return o;
}

// If the objects handler never runs, the list stays empty without an error here, and transfer then
// fails on the first item it can't find.
json::Result<std::vector<ObjectResponse>> read_batch(std::string_view body) {
  auto node = read_answer(body);
  if (!node) return std::unexpected(node.error());
  std::vector<ObjectResponse> objects;
  auto r = json::read_record(*node, "struct BatchResponse",
                             {json::Field{"objects", false, [&](const json::Node& a) -> json::Result<void> {
                                            auto v = json::as_array<ObjectResponse>(a, read_object);
                                            if (!v) return std::unexpected(v.error());
                                            objects = std::move(*v);
                                            return {};
                                          }}});
  if (!r) return std::unexpected(r.error());
  return objects;
}

std::string sys_text(int err) { return util::os_error(err); }

// A cheap test that compares only the file's kind and size and does not hash the content. stat
// follows symbolic links.
bool same_size_file(const std::filesystem::path& p, uint64_t size) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) == size;
}

// missing means that the side that should supply the object doesn't have it. nothing means that
// the server gave no upload action, so there was no work to do.
enum class Outcome { moved, missing, nothing };

// Writes a download's body into a temporary file of the store, hashing it on
// the way; one byte past the expected size is kept so the size check fails.
struct Receiver {
  std::filesystem::path root;
  uint64_t expected = 0;
  std::optional<fsutil::FreshFile> file;  // removed again unless it is placed
  uint64_t written = 0;
  // Needed because http::send returns a normal status when the sink stops it, so a full disk would
  // otherwise look like a finished answer.
  std::optional<int> failed;  // errno of a local failure
  crypto_hash_sha256_state sha{};
  // The body of an answer outside 2xx, kept apart so that it never enters the file or the hash.
  std::string refusal_body;
  bool refusal_too_long = false;

  // Runs at the first piece of a 2xx body, so a refused download creates no temporary file. The
  // hash starts here too and so covers exactly what goes into the file.
  bool open() {
    std::error_code ec;
    std::filesystem::create_directories(root / "tmp", ec);
    if (ec) {
      failed = ec.value();
      return false;
    }
    auto created = fsutil::FreshFile::create(store::new_tmp_path(root));
    if (!created) {
      failed = created.error();
      return false;
    }
    file.emplace(std::move(*created));
    crypto_hash_sha256_init(&sha);
    return true;
  }
  // Returns false to stop the transfer, either after a local failure, with failed set, or once the
  // body has proved too long.
  bool take(std::string_view piece) {
    if (!file && !open()) return false;
    // With 10 bytes expected and 8 written, room is 3. A piece of 5 is cut to 3, written becomes
    // 11, and the later comparison with 10 fails.
    const uint64_t room = expected + 1 - written;
    const bool cut = piece.size() > room;
    if (cut) piece = piece.substr(0, static_cast<size_t>(room));
    for (size_t at = 0; at < piece.size(); at += kPiece) {
      auto part = piece.substr(at, kPiece);
      crypto_hash_sha256_update(&sha, reinterpret_cast<const unsigned char*>(part.data()), part.size());
      if (!file->write(part)) {
        failed = errno;
        return false;
      }
      written += part.size();
    }
    // After a cut the rest of the body can't change the result, so reading stops. failed stays
    // empty, which leaves the error to the size check.
    return !cut;
  }
  void discard() { file.reset(); }
};

}  // namespace

std::string_view name(Operation op) { return op == Operation::download ? "download" : "upload"; }

// An empty progress function is allowed and reports nothing.
void Done::report(Operation op, const Progress& progress) const {
  if (!progress) return;
  progress(fmt::format("{} Git LFS files: {} of {}, {} of {}\u2026",
                       op == Operation::download ? "Downloading" : "Uploading", files, total_files, size(bytes),
                       size(total_bytes)));
}

// Steps are powers of 1024. KB is rounded down and larger units keep one decimal: 1023 gives "1023
// bytes", 1536 gives "1 KB" and 1572864 gives "1.5 MB".
std::string size(uint64_t n) {
  constexpr uint64_t kKiB = 1024, kMiB = kKiB * 1024, kGiB = kMiB * 1024;
  if (n >= kGiB) return fmt::format("{:.1f} GB", static_cast<double>(n) / static_cast<double>(kGiB));
  if (n >= kMiB) return fmt::format("{:.1f} MB", static_cast<double>(n) / static_cast<double>(kMiB));
  if (n >= kKiB) return fmt::format("{} KB", n / kKiB);
  return fmt::format("{} bytes", n);
}

// Returns pointers into items, which must outlive the result and stay unchanged.
std::vector<const Item*> unique(const std::vector<Item>& items) {
  std::vector<const Item*> refs;
  refs.reserve(items.size());
  for (const auto& i : items) refs.push_back(&i);
  // Sorting by oid brings duplicates together, and the path decides which one stands for the
  // object. If z.bin and c.bin share an oid, only c.bin is kept and named in messages.
  std::stable_sort(refs.begin(), refs.end(), [](const Item* a, const Item* b) {
    if (a->oid != b->oid) return a->oid < b->oid;
    return a->path < b->path;
  });
  std::vector<const Item*> out;
  for (const Item* i : refs)
    if (out.empty() || out.back()->oid != i->oid) out.push_back(i);
  return out;
}

// Builds text such as "the LFS server answered 403 Forbidden: no access", or the same without the
// last part when the body holds no usable message.
std::string refusal(const http::Reply& answer, std::string_view subject, bool anonymous) {
  std::optional<std::string> message;
  // A body that was cut off or isn't valid UTF-8 is not parsed, and the status alone makes the
  // text.
  if (!answer.too_long && answer.body.size() <= kRefusalLimit && util::valid_utf8(answer.body)) {
    if (auto node = json::parse(answer.body); node && node->is_object())
      if (const json::Node* m = node->find("message"); m && m->is_string() && !m->s.empty()) message = m->s;
  }
  // The hint appears only when no sign-in was possible and the status says that access was the
  // problem.
  const std::string suffix = anonymous && (answer.status == 401 || answer.status == 403)
                                 ? " (Tavrin signs in to an LFS server over SSH only)"
                                 : "";
  const std::string_view why = http::reason(answer.status);
  if (message) return fmt::format("{} answered {} {}: {}{}", subject, answer.status, why, *message, suffix);
  return fmt::format("{} answered {} {}{}", subject, answer.status, why, suffix);
}

Client::Client(std::string base, std::optional<endpoint::SshRemote> ssh)
    : base_(std::move(base)), ssh_(std::move(ssh)) {}

// Makes auth_ fit the operation. Without an SSH remote there is nothing to do and the requests go
// out unsigned.
std::expected<void, std::string> Client::sign_in(std::string_view operation, SignInSettings& settings) {
  if (!ssh_) return {};
  // A sign-in is reused only for the operation it was made for and until it expires; one without
  // an expiry is kept while the operation stays the same.
  if (auth_ && auth_operation_ == operation && (!auth_->expires || std::chrono::steady_clock::now() < *auth_->expires))
    return {};
  auto got = ssh::authenticate(*ssh_, operation, settings);
  if (!got) return std::unexpected(got.error());
  // Replaced only after success, so a failed attempt leaves the earlier sign-in as it was.
  auth_ = std::move(*got);
  auth_operation_ = std::string(operation);
  return {};
}

// The address given by the sign-in wins over the configured one, so sign_in must run first.
// Trailing slashes go because the caller appends a path that starts with one.
std::string Client::href() const {
  std::string h = auth_ && auth_->href ? *auth_->href : base_;
  while (!h.empty() && h.back() == '/') h.pop_back();
  return h;
}

// The true marks the headers as signing, so that http::send drops them when a redirect leads to
// another host.
void Client::sign(http::Request& request) const {
  if (!auth_) return;
  for (const auto& [k, v] : auth_->header) request.headers.push_back({k, v, true});
}

namespace {

// Streams the object into a temporary file and then checks in a fixed order: local failure,
// transport error, refusal, and last size and hash.
std::expected<Outcome, std::string> download_one(const Item& item, const ObjectResponse& o,
                                                 const std::filesystem::path& root) {
  auto action = o.actions.find("download");
  // Without a download action the server offers no way to get the object, which counts as missing
  // and not as an error.
  if (action == o.actions.end()) return Outcome::missing;
  http::Request req;
  req.method = "GET";
  req.url = action->second.href;
  for (const auto& [k, v] : action->second.header) req.headers.push_back({k, v, true});
  Receiver rx;
  rx.root = root;
  rx.expected = item.size;
  // The status decides where each piece goes: 2xx content to the file, anything else to the
  // bounded refusal text.
  auto status = http::send(req, [&](long s, std::string_view piece) {
    if (!http::ok_status(s)) {
      if (rx.refusal_body.size() + piece.size() > kRefusalLimit) {
        rx.refusal_too_long = true;
        return false;
      }
      rx.refusal_body.append(piece);
      return true;
    }
    return rx.take(piece);
  });
  auto whole_fail = [&](std::string why) -> std::expected<Outcome, std::string> {
    rx.discard();
    return std::unexpected(item.path + " didn't download whole: " + why);
  };
  // Must come before the status checks: when a write fails, the sink stops the transfer but send
  // still returns the server's 2xx status.
  if (rx.failed) return whole_fail(sys_text(*rx.failed));
  if (!status) {
    rx.discard();
    return std::unexpected("could not download " + item.path + ": " + status.error());
  }
  if (!http::ok_status(*status)) {
    rx.discard();
    return std::unexpected(
        refusal(http::Reply{*status, rx.refusal_body, rx.refusal_too_long}, "downloading " + item.path, false));
  }
  // An empty body never calls the sink, so a zero-byte object has no file yet. It is opened here
  // so that an empty file can be checked and placed.
  if (!rx.file && !rx.open()) return whole_fail(sys_text(*rx.failed));
  if (!rx.file->finish()) return whole_fail(sys_text(errno));
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256_final(&rx.sha, digest);
  const std::string got = store::digest_hex(digest);
  // The oid is the sha256 of the content in hex, so the digest can be compared with it directly.
  if (rx.written != item.size || got != item.oid)
    return whole_fail(
        fmt::format("{} bytes with sha256 {}, not the {} bytes expected", rx.written, got.substr(0, 12), item.size));
  // Whatever place leaves of the file goes with the receiver.
  if (auto placed = store::place(root, rx.file->path(), pointer::Pointer{item.oid, item.size}); !placed) {
    return std::unexpected(item.path + " didn't download whole: " + util::os_error(placed.error()));
  }
  return Outcome::moved;
}

// Sends the stored object with PUT and then, if the server gave a verify action, confirms it with
// a POST of oid and size.
std::expected<Outcome, std::string> upload_one(const Item& item, const ObjectResponse& o,
                                               const std::filesystem::path& root) {
  auto action = o.actions.find("upload");
  // The server asks for no content, so the local object isn't even opened and no verify request is
  // made.
  if (action == o.actions.end()) return Outcome::nothing;
  // The request only borrows this descriptor, so it must stay open until fetch returns, redirects
  // included.
  const fsutil::Fd object(::open(store::object_path(root, item.oid).c_str(), O_RDONLY | O_CLOEXEC));
  if (!object) return Outcome::missing;
  struct stat st {};
  if (::fstat(object.get(), &st) != 0) return Outcome::missing;
  http::Request put;
  put.method = "PUT";
  put.url = action->second.href;
  bool typed = false;
  for (const auto& [k, v] : action->second.header) {
    put.headers.push_back({k, v, true});
    // Header names ignore case, so a server's "content-type" also prevents the default from being
    // added a second time.
    if (util::to_lower(k) == "content-type") typed = true;
  }
  if (!typed) put.headers.push_back({"Content-Type", "application/octet-stream", false});
  put.body_fd = object.get();
  // The length comes from the open file itself and not from item.size, so it matches the bytes
  // that will be read.
  put.body_length = static_cast<uint64_t>(st.st_size);
  // The answer's body matters only as the text of a refusal. A longer body on a 2xx status merely
  // sets too_long, which is ignored here.
  auto sent = http::fetch(put, kRefusalLimit);
  if (!sent) return std::unexpected("could not upload " + item.path + ": " + sent.error());
  if (!http::ok_status(sent->status)) return std::unexpected(refusal(*sent, "uploading " + item.path, false));
  auto verify = o.actions.find("verify");
  // Verification is optional; without the action a 2xx answer to the PUT is enough.
  if (verify == o.actions.end()) return Outcome::moved;
  http::Request post;
  post.method = "POST";
  post.url = verify->second.href;
  post.headers.push_back({"Accept", std::string(kLfsJson), false});
  post.headers.push_back({"Content-Type", std::string(kLfsJson), false});
  for (const auto& [k, v] : verify->second.header) post.headers.push_back({k, v, true});
  json::Json body;
  body["oid"] = item.oid;
  body["size"] = item.size;
  post.body = json::pretty(body);
  auto checked = http::fetch(post, kRefusalLimit);
  if (!checked) return std::unexpected("could not verify " + item.path + ": " + checked.error());
  if (!http::ok_status(checked->status)) return std::unexpected(refusal(*checked, "verifying " + item.path, false));
  return Outcome::moved;
}

std::expected<Outcome, std::string> one(Operation op, const Item& item, const ObjectResponse& o,
                                        const std::filesystem::path& root) {
  // An error for the object outranks any actions sent with it.
  if (o.error) {
    // Only a download treats 404 as a missing object. Any other code, no code at all, or a 404 on
    // upload ends the transfer with an error.
    if (op == Operation::download && o.error->code == 404) return Outcome::missing;
    return std::unexpected(fmt::format("the LFS server refused {}: {}{}", item.path,
                                       o.error->code ? std::to_string(*o.error->code) + " " : "",
                                       o.error->message.value_or("")));
  }
  return op == Operation::download ? download_one(item, o, root) : upload_one(item, o, root);
}

// Copies objects straight between two stores on disk. Every failure is recorded as a missing path
// and the loop goes on, so unlike a server transfer it returns no error.
Moved copy_stores(const std::filesystem::path& other_git_dir, Operation op, const std::vector<Item>& items,
                  const std::filesystem::path& root, const Progress& progress) {
  const auto other = other_git_dir / "lfs";
  // A download copies from the other store into root, an upload the other way round.
  const auto& from = op == Operation::download ? other : root;
  const auto& to = op == Operation::download ? root : other;
  const auto distinct = unique(items);
  Moved out;
  size_t handled = 0;
  for (const Item* item : distinct) {
    // An object already in the target with the right size is left alone and counts neither as
    // moved nor as missing.
    if (same_size_file(store::object_path(to, item->oid), item->size)) continue;
    fsutil::Fd fd(::open(store::object_path(from, item->oid).c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) {
      out.missing.push_back(item->path);
    } else {
      // The copy goes into the target store as a temporary file first. Its size and oid are
      // compared with the item before it is placed, so a damaged source object ends up in missing
      // and not in the target.
      auto tmp = store::write_tmp(to, fd.get());
      fd.reset();
      if (!tmp) {
        out.missing.push_back(item->path);
      } else if (tmp->size != item->size || tmp->oid != item->oid) {
        ::unlink(tmp->path.c_str());
        out.missing.push_back(item->path);
      } else if (!store::place(to, tmp->path, pointer::Pointer{item->oid, item->size})) {
        out.missing.push_back(item->path);
      } else {
        ++out.moved;
      }
    }
    ++handled;
    if (progress) progress(fmt::format("Copying Git LFS files: {} of {}\u2026", handled, distinct.size()));
  }
  return out;
}

}  // namespace

// Works through the distinct objects batch by batch, one object at a time. An error returns at
// once; objects already moved stay where they are, but their count is not returned.
std::expected<Moved, std::string> Client::transfer(Operation op, std::optional<std::string> ref,
                                                   const std::vector<Item>& items, const std::filesystem::path& root,
                                                   SignInSettings& settings, const Progress& progress) {
  const auto distinct = unique(items);
  Done done;
  // Totals count distinct objects, so two paths with the same content count once in files and
  // bytes.
  done.total_files = distinct.size();
  for (const Item* i : distinct) done.total_bytes += i->size;
  // With no items, neither a sign-in nor a request is made.
  if (distinct.empty()) return Moved{};
  const std::string op_name(name(op));
  for (size_t start = 0; start < distinct.size(); start += kBatchSize) {
    // Repeated for each batch so that a sign-in that expired during a long transfer is renewed. It
    // must come before href and sign, which read its result.
    if (auto in = sign_in(op_name, settings); !in) return std::unexpected(in.error());
    // The last batch may be short: if kBatchSize were 100, 250 objects would give batches starting
    // at 0, 100 and 200, the last ending at 250.
    const size_t end = std::min(distinct.size(), start + kBatchSize);
    json::Json body;
    body["operation"] = op_name;
    body["transfers"] = json::Json::array({"basic"});
    if (ref) body["ref"] = json::Json{{"name", *ref}};
    json::Json objects = json::Json::array();
    for (size_t i = start; i < end; ++i) {
      json::Json o;
      o["oid"] = distinct[i]->oid;
      o["size"] = distinct[i]->size;
      objects.push_back(std::move(o));
    }
    body["objects"] = std::move(objects);
    body["hash_algo"] = "sha256";
    http::Request req;
    req.method = "POST";
    req.url = href() + "/objects/batch";
    sign(req);
    req.headers.push_back({"Accept", std::string(kLfsJson), false});
    req.headers.push_back({"Content-Type", std::string(kLfsJson), false});
    req.body = json::pretty(body);
    auto answer = http::fetch(req, kAnswerLimit);
    if (!answer) return std::unexpected("could not reach the LFS server: " + answer.error());
    // Checked before too_long, so a refusal with a huge body is still reported by its status.
    if (!http::ok_status(answer->status)) return std::unexpected(refusal(*answer, "the LFS server", anonymous()));
    if (answer->too_long)
      return std::unexpected(std::string("the LFS server answered something unreadable (the answer is over 10 MiB)"));
    auto parsed = read_batch(answer->body);
    if (!parsed) return std::unexpected("the LFS server answered something unreadable (" + parsed.error().text() + ")");
    // The server may answer in any order, so objects are looked up by oid. The pointers lead into
    // parsed, which must stay alive and unchanged for this batch; if an oid comes twice, the last
    // entry wins.
    std::map<std::string, const ObjectResponse*> index;
    for (const auto& o : *parsed) index[o.oid] = &o;
    // Shows the running totals before the batch's first object, which may take long to move.
    done.report(op, progress);
    for (size_t i = start; i < end; ++i) {
      const Item& item = *distinct[i];
      auto found = index.find(item.oid);
      // Silence about a requested object is an error, since it can't be told whether the object
      // exists.
      if (found == index.end()) return std::unexpected("the LFS server said nothing about " + item.path);
      auto outcome = one(op, item, *found->second, root);
      if (!outcome) return std::unexpected(outcome.error());
      if (*outcome == Outcome::moved) ++done.moved;
      if (*outcome == Outcome::missing) done.missing.push_back(item.path);
      // Counts every object dealt with, whatever the outcome: one moved, one missing and one with
      // nothing to do give files 3, moved 1 and one missing path.
      ++done.files;
      done.bytes += item.size;
      done.report(op, progress);
    }
  }
  return Moved{std::move(done.missing), done.moved};
}

// Local endpoints need no sign-in, so settings and ref are used only on the server path.
std::expected<Moved, std::string> run(const endpoint::Endpoint& endpoint, Operation op, std::optional<std::string> ref,
                                      const std::vector<Item>& items, const std::filesystem::path& root,
                                      SignInSettings& settings, const Progress& progress) {
  if (const auto* local = std::get_if<endpoint::Endpoint::Local>(&endpoint.kind))
    return copy_stores(local->path, op, items, root, progress);
  // std::get throws when the kind is not Server, so a further kind of endpoint would need its own
  // branch above.
  const auto& server = std::get<endpoint::Endpoint::Server>(endpoint.kind);
  // The client lives for this call only: its sign-in is shared by the batches of one run but not
  // between runs.
  Client client(server.href, server.ssh);
  return client.transfer(op, std::move(ref), items, root, settings, progress);
}

}  // namespace lfs::transfer
