#pragma once
// What the loopback web servers of this folder share: a throw-away certificate
// and a Python script whose standard input and output are the test's line to it.
#include <filesystem>
#include <string>
#include <vector>

#include "support/process.hpp"

namespace support {

// A self-signed certificate for "localhost" (PEM) and its key, made with the
// openssl CLI; throws when openssl fails.
void make_localhost_certificate(const std::filesystem::path& cert, const std::filesystem::path& key);

struct ScriptServer {
  Child child;
  int https_port = 0;
  int http_port = 0;
};

// Starts tests/support/<script> with `args` under python3 and waits for the
// "PORTS <https> <http>" line it prints once it listens; throws
// "<what> did not start: ..." when that line does not come.
ScriptServer start_script_server(const std::string& script, const std::vector<std::string>& args,
                                 const std::string& what);

}  // namespace support
