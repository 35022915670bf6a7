#include "support/relay.hpp"

#include <stdexcept>

namespace support {

TestRelay::TestRelay(const Options& o) {
  std::vector<std::string> argv = {"node",       std::string(TAVRIN_SOURCE_DIR) + "/tests/support/relay/relay.mjs",
                                   "--password", o.password,
                                   "--code",     o.code};
  if (o.tls_cert && o.tls_key) {
    argv.insert(argv.end(), {"--tls-cert", o.tls_cert->string(), "--tls-key", o.tls_key->string()});
  }
  if (o.keys) argv.insert(argv.end(), {"--keys", o.keys->string()});
  RunOptions run;
  run.stderr_to = Stream::inherit;
  child_ = Child(argv, run);
  info_ = answer();
  if (!info_.contains("port")) throw std::runtime_error("the test relay did not start: " + info_.dump());
}

nlohmann::json TestRelay::answer() {
  for (;;) {
    auto line = child_.read_line(15000);
    if (!line) return nlohmann::json{{"error", "the test relay did not answer"}};
    auto j = nlohmann::json::parse(*line, nullptr, false);
    if (j.is_discarded()) throw std::runtime_error("the test relay printed " + *line);
    if (j.contains("answer")) return j["answer"];
    if (j.contains("log")) log_.push_back(j["log"]);
  }
}

nlohmann::json TestRelay::control(const nlohmann::json& cmd) {
  if (!child_.write_in(cmd.dump() + "\n")) return nlohmann::json{{"error", "the test relay has ended"}};
  return answer();
}

std::string first_ws_message(const std::string& url, const std::optional<std::filesystem::path>& ca) {
  std::vector<std::string> argv = {"node", std::string(TAVRIN_SOURCE_DIR) + "/tests/support/relay/first_frame.mjs",
                                   url};
  if (ca) argv.push_back(ca->string());
  auto r = run(argv, {.timeout_ms = 15000});
  if (r.status != 0) return r.err;
  if (r.out.ends_with('\n')) r.out.pop_back();
  return r.out;
}

}  // namespace support
