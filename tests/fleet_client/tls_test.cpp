// wss against the relay's TLS listener, with a throwaway certificate authority.
#include "fleet_client/fixture.hpp"

namespace fleet_test {
namespace {

// Makes a new authority and a server certificate with the openssl tool for each test, then starts
// the relay with them. The authority isn't trusted by itself: a test that wants a working
// connection has to install it.
class Tls : public FleetTest {
 public:
  fs::path ca, cert, key;

  void SetUp() override {
    FleetTest::SetUp();
    auto d = tmp.path() / "tls";
    fs::create_directories(d);
    ca = d / "ca.pem";
    cert = d / "server.pem";
    key = d / "server.key";
    auto ext = d / "ext.cnf";
    // The certificate is valid for the name localhost, so the address in tls_url has to use that
    // name and not an IP address.
    support::write_file(ext, "subjectAltName=DNS:localhost\n");
    auto ok = [](const support::RunResult& r) { ASSERT_EQ(r.status, 0) << r.err; };
    // The three commands build on each other: the authority's own certificate, a request for the
    // server's key, and the authority's signature on that request. The host name is added in the
    // last step through the extension file, because the request carries none.
    ok(support::run({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                     "-keyout", (d / "ca.key").string(), "-out", ca.string(), "-days", "2", "-subj",
                     "/CN=Throwaway Test CA"}));
    ok(support::run({"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                     key.string(), "-out", (d / "server.csr").string(), "-subj", "/CN=localhost"}));
    ok(support::run({"openssl", "x509", "-req", "-in", (d / "server.csr").string(), "-CA", ca.string(), "-CAkey",
                     (d / "ca.key").string(), "-CAcreateserial", "-out", cert.string(), "-days", "2", "-extfile",
                     ext.string()}));
    support::TestRelay::Options o;
    o.tls_cert = cert;
    o.tls_key = key;
    start_relay(o);
  }
  std::string tls_join_string() { return relay->info()["tls_join_string"]; }
  std::string tls_url() { return "wss://localhost:" + std::to_string(relay->info()["wss_port"].get<int>()); }
};

TEST_F(Tls, JoinsAndConnectsWithTheTestAuthorityTrusted) {
  // Puts the authority at the path the client reads test authorities from. It is an object so that
  // trust can be withdrawn halfway through the test.
  support::TrustedCa trusted;
  trusted.emplace(util::test_ca_file(), ca);
  auto r = fleet->join(ctx(), tls_join_string(), "laptop", password, code);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(json::parse(support::read_file(tmp.path() / "fleet.json"))["url"], tls_url());
  ASSERT_TRUE(wait_state("online"));

  // Trust withdrawn: the next attempt fails on the certificate.
  trusted.reset();
  // Noted before the drop, so the wait can't match a status from before it.
  size_t from = statuses().size();
  control({{"cmd", "drop"}});
  ASSERT_TRUE(wait_status([](const json& s) { return s["retry_in"] == 2; }, from));
  from = statuses().size();
  // Moves the clock by exactly the announced two seconds, which starts the next attempt, now
  // without the trusted authority.
  clock->advance(2s);
  auto s = wait_status([](const json& st) { return !st["retry_in"].is_null(); }, from);
  ASSERT_TRUE(s);
  auto note = (*s)["note"].get<std::string>();
  EXPECT_TRUE(note.starts_with("couldn't reach Kestrow: ")) << note;
  // These words are OpenSSL's, passed on inside the client's own note, so the user sees the cause.
  EXPECT_NE(note.find("certificate verify failed"), std::string::npos) << note;
}

// No authority is installed here, so the join fails while connecting and no identity file is left
// behind.
TEST_F(Tls, AnUntrustedCertificateFailsTheJoin) {
  auto r = fleet->join(ctx(), tls_join_string(), "laptop", password, code);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().starts_with("couldn't reach " + tls_url() + ": ")) << r.error();
  EXPECT_NE(r.error().find("certificate verify failed"), std::string::npos) << r.error();
  EXPECT_FALSE(fs::exists(tmp.path() / "fleet.json"));
}

}  // namespace
}  // namespace fleet_test
