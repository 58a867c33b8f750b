// TLS to the broker with certificates the test makes: the broker's
// certificate checked against the CA file and the host name, a client
// certificate as the site's identity; every faulty certificate refused with a
// log line that says why, and retried with back-off.
#include "site_fixture.h"

namespace gwtest {
namespace {

using nlohmann::json;

class Tls : public SiteTest {
  protected:
    void SetUp() override {
        SiteTest::SetUp();
        std::string error;
        ASSERT_TRUE(certs_.make(dir(), error)) << error;
    }
    /// The broker's TLS listener with this certificate; client certificates
    /// required, their CN is the user name (the ACL's %u).
    std::string listener(const std::string& crt) const {
        return "cafile " + certs_.ca + "\ncertfile " + crt + "\nkeyfile " + certs_.server_key +
               "\nrequire_certificate true\nuse_identity_as_username true\n";
    }
    /// The gateway on the TLS listener with these files.
    void startGateway(int slot, const std::string& host, const std::string& ca,
                      const std::string& client_crt) {
        startSite(
            slot, 1,
            [&](json& c) {
                c["broker"]["uris"] = {broker_->tlsUri(host)};
                c["broker"]["tls"]["ca_file"] = ca;
                if (!client_crt.empty()) {
                    c["broker"]["tls"]["cert_file"] = client_crt;
                    c["broker"]["tls"]["key_file"] = certs_.client_key;
                }
                c["broker"]["reconnect_min_ms"] = 200;
                c["broker"]["reconnect_max_ms"] = 1600;
            },
            false);
    }
    Certificates certs_;
};

TEST_F(Tls, MutualTlsCarriesEventsAndCommands) {
    ASSERT_TRUE(broker_->startTls(listener(certs_.server_crt))) << broker_->log();
    centre_ = std::make_unique<Client>();
    ASSERT_TRUE(centre_->connect(broker_->uri(), Client::named("centre-tls")));
    ASSERT_LE(centre_->subscribe("lanes/v1/#"), 2);
    ASSERT_LE(centre_->subscribe("centre/tls"), 2);
    startGateway(40, "localhost", certs_.ca, certs_.client_crt);
    ASSERT_TRUE(lanesRegistered());
    ASSERT_TRUE(centre_->waitCount(topic("1001", "evt/register"), 1, 10s)) << gatewayLog();
    ASSERT_LT(centre_->publish(topic("1001", "cmd/open"),
                               json{{"id", "tls-1"}, {"deadline", nowMs() + 10000}}.dump(),
                               "centre/tls", "t"),
              0x80);
    ASSERT_TRUE(centre_->waitCount("centre/tls", 1, 10s));
    EXPECT_EQ(centre_->messages("centre/tls").front().json()["code"], 0);
    EXPECT_TRUE(sim_->device(0).snapshot().state.barrier_open);
}

/// One certificate fault: what the broker presents, what the gateway trusts,
/// and the reason its log must give.
struct Fault {
    const char* name;
    int slot;
    std::string Certificates::*broker_crt;
    std::string Certificates::*gateway_ca;
    const char* host;
    std::string Certificates::*client_crt;  // null: none
    const char* reason;
};

void PrintTo(const Fault& f, std::ostream* os) {
    *os << f.name;
}

class TlsFault : public Tls, public ::testing::WithParamInterface<Fault> {};

TEST_P(TlsFault, IsRefusedWithItsReasonAndRetriedWithBackOff) {
    const Fault& f = GetParam();
    ASSERT_TRUE(broker_->startTls(listener(certs_.*f.broker_crt))) << broker_->log();
    startGateway(f.slot, f.host, certs_.*f.gateway_ca,
                 f.client_crt != nullptr ? certs_.*f.client_crt : std::string());
    ASSERT_TRUE(lanesRegistered());  // the lanes are served while the broker is out of reach
    // Three refusals, each followed by a wait twice as long as the one before.
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (gatewayLog().find("retrying in about 800 ms") == std::string::npos &&
           std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(50ms);  // polls the gateway's log with a deadline
    const std::string log = gatewayLog();
    const auto first = log.find("retrying in about 200 ms");
    const auto second = log.find("retrying in about 400 ms");
    const auto third = log.find("retrying in about 800 ms");
    ASSERT_NE(third, std::string::npos) << log;
    EXPECT_LT(first, second);
    EXPECT_LT(second, third);
    EXPECT_NE(log.find(f.reason), std::string::npos) << log;
    EXPECT_TRUE(gateway_.running());
    int status = 0;
    httpGet(metrics_port_, "/healthz", &status);
    EXPECT_EQ(status, 503);
}

INSTANTIATE_TEST_SUITE_P(
    Certificates, TlsFault,
    ::testing::Values(
        Fault{"OtherCa", 41, &Certificates::server_crt, &Certificates::other_ca, "127.0.0.1",
              &Certificates::client_crt,
              "the broker's certificate is not signed by a CA in /tmp/lanegw-test-"},
        Fault{"Expired", 42, &Certificates::expired_crt, &Certificates::ca, "127.0.0.1",
              &Certificates::client_crt, "the broker's certificate has expired (not valid after"},
        Fault{"WrongName", 43, &Certificates::wrong_name_crt, &Certificates::ca, "127.0.0.1",
              &Certificates::client_crt,
              "the broker's certificate does not name 127.0.0.1 (it names DNS:broker.example.net)"},
        Fault{"NoClientCertificate", 44, &Certificates::server_crt, &Certificates::ca, "127.0.0.1",
              nullptr,
              "the broker asks for a client certificate; broker.tls.cert_file and key_file give "
              "none"},
        Fault{"ForeignClientCertificate", 45, &Certificates::server_crt, &Certificates::ca,
              "127.0.0.1", &Certificates::foreign_client_crt,
              "the broker refused the TLS session: "}),
    [](const ::testing::TestParamInfo<Fault>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace gwtest
