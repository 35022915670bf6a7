#include "support/script_server.hpp"

#include <cstdio>
#include <stdexcept>

namespace support {

void make_localhost_certificate(const std::filesystem::path& cert, const std::filesystem::path& key) {
  auto made = run({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                   "-keyout", key.string(), "-out", cert.string(), "-days", "2", "-subj", "/CN=localhost", "-addext",
                   "subjectAltName=DNS:localhost"});
  if (made.status != 0) throw std::runtime_error("openssl req failed: " + made.err);
}

ScriptServer start_script_server(const std::string& script, const std::vector<std::string>& args,
                                 const std::string& what) {
  std::vector<std::string> argv = {"python3", std::string(TAVRIN_SOURCE_DIR) + "/tests/support/" + script};
  argv.insert(argv.end(), args.begin(), args.end());
  RunOptions o;
  o.stderr_to = Stream::inherit;
  ScriptServer s{Child(argv, o)};
  auto line = s.child.read_line(10000);
  if (!line || std::sscanf(line->c_str(), "PORTS %d %d", &s.https_port, &s.http_port) != 2)
    throw std::runtime_error(what + " did not start: " + line.value_or(""));
  return s;
}

}  // namespace support
