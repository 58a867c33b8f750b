/*
 * Makes a TLS connection of its own to the broker, apart from the MQTT client, to put the cause of
 * a failed connection into words. Checks run from the local files outwards: CA, certificate and
 * key first, then the handshake, the broker's chain, its name and finally its reaction to the
 * client's certificate. The first finding ends the probe and becomes the result. Messages draw on
 * OpenSSL's error queue, which is emptied at the start so that older errors do not show up in
 * them.
 */
#include "tls_probe.h"

#include <netdb.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <memory>

#include "socket_tuning.h"

namespace lanegw {

namespace {

// Turns an OpenSSL free function into a stateless deleter type, so the pointers stay as small as
// raw ones. The function must return void, which is why BIO uses BIO_free_all rather than
// BIO_free.
template <typename T, void (*Free)(T*)>
struct Deleter {
    void operator()(T* p) const { Free(p); }
};
using Ctx = std::unique_ptr<SSL_CTX, Deleter<SSL_CTX, SSL_CTX_free>>;
using Ssl = std::unique_ptr<SSL, Deleter<SSL, SSL_free>>;
using Cert = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using Bio = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;

/// Closes a socket when it goes out of scope.
struct Socket {
    int fd = -1;
    ~Socket() {
        if (fd >= 0) ::close(fd);
    }
};

// Takes the oldest queued error, usually the nearest to the cause, and drops the rest so that they
// cannot colour a later message.
std::string lastError() {
    const unsigned long e = ERR_get_error();
    ERR_clear_error();
    const char* r = e != 0 ? ERR_reason_error_string(e) : nullptr;
    return r != nullptr ? r : "no detail";
}

// Collects what an OpenSSL print function writes into a memory BIO. The data belongs to the BIO,
// so it is copied into the string before the BIO is freed.
std::string printed(const std::function<void(BIO*)>& print) {
    Bio bio(BIO_new(BIO_s_mem()));
    print(bio.get());
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio.get(), &data);
    return n > 0 ? std::string(data, static_cast<std::size_t>(n)) : std::string();
}

// Gives the subject alternative names as text, or the subject's name when there are none or they
// cannot be printed.
std::string namesIn(X509* cert) {
    const int at = X509_get_ext_by_NID(cert, NID_subject_alt_name, -1);
    if (at >= 0) {
        X509_EXTENSION* ext = X509_get_ext(cert, at);
        const std::string s = printed([&](BIO* b) { X509V3_EXT_print(b, ext, 0, 0); });
        if (!s.empty()) return s;
    }
    return printed(
        [&](BIO* b) { X509_NAME_print_ex(b, X509_get_subject_name(cert), 0, XN_FLAG_ONELINE); });
}

// The certificate is used only for its dates and issuer. The cases that share one text all mean
// that no chain to a known CA could be confirmed, so the message names the CA source in use and
// the issuer to look for.
std::string verifyText(long result, X509* cert, const BrokerConfig& c) {
    switch (result) {
        case X509_V_ERR_CERT_HAS_EXPIRED:
            return "the broker's certificate has expired (not valid after " +
                   printed([&](BIO* b) { ASN1_TIME_print(b, X509_get0_notAfter(cert)); }) + ")";
        case X509_V_ERR_CERT_NOT_YET_VALID:
            return "the broker's certificate is not valid yet (not before " +
                   printed([&](BIO* b) { ASN1_TIME_print(b, X509_get0_notBefore(cert)); }) +
                   "; is this host's clock right?)";
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
        case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
        case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
        case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
        case X509_V_ERR_CERT_SIGNATURE_FAILURE:
            return "the broker's certificate is not signed by a CA in " +
                   (c.ca_file.empty() ? std::string("the system's trust store") : c.ca_file) +
                   " (its issuer: " + printed([&](BIO* b) {
                       X509_NAME_print_ex(b, X509_get_issuer_name(cert), 0, XN_FLAG_ONELINE);
                   }) +
                   ")";
        default:
            return std::string("the broker's certificate is refused: ") +
                   X509_verify_cert_error_string(result);
    }
}

/// Splits ssl://host:port; the port defaults to 8883.
bool hostPort(const std::string& uri, std::string& host, int& port) {
    const auto scheme = uri.find("://");
    if (scheme == std::string::npos) return false;
    host = uri.substr(scheme + 3);
    port = brokerPorts({uri}).front();
    const auto colon = host.rfind(':');
    if (colon != std::string::npos) host = host.substr(0, colon);
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    return !host.empty();
}

// Tries the resolved addresses in turn and returns the first connected socket, which the caller
// must close, or -1.
int connectTo(const std::string& host, int port, std::chrono::milliseconds timeout) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return -1;
    int fd = -1;
    // 2500 ms becomes 2 s and 500000 us. On Linux the send timeout also limits connect(), and both
    // timeouts stay in force for the handshake. They apply to each address separately and not to
    // the name lookup.
    timeval tv{static_cast<time_t>(timeout.count() / 1000),
               static_cast<suseconds_t>((timeout.count() % 1000) * 1000)};
    for (addrinfo* a = found; a != nullptr && fd < 0; a = a->ai_next) {
        fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) continue;
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
        if (::connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
            ::close(fd);
            fd = -1;
        }
    }
    ::freeaddrinfo(found);
    return fd;
}

/// Notes in the session's own flag that the broker asked for a certificate.
int askedForCertificate(SSL* ssl, X509**, EVP_PKEY**) {
    *static_cast<bool*>(SSL_get_app_data(ssl)) = true;
    return 0;  // none to give
}

}  // namespace

// Blocks for the lookup, the connection and the handshake. An empty result means that no TLS fault
// was found, which includes the cases where the probe could not be made, such as a URI without a
// scheme or a broker that cannot be reached.
std::string diagnoseTls(const std::string& uri, const BrokerConfig& c,
                        std::chrono::milliseconds timeout) {
    std::string host;
    int port = 0;
    if (!hostPort(uri, host, port)) return std::string();
    ERR_clear_error();
    Ctx ctx(SSL_CTX_new(TLS_client_method()));
    if (!ctx) return std::string();
    if (!c.ca_file.empty() &&
        SSL_CTX_load_verify_locations(ctx.get(), c.ca_file.c_str(), nullptr) != 1)
        return "broker.tls.ca_file " + c.ca_file + " holds no usable CA: " + lastError();
    if (c.ca_file.empty()) SSL_CTX_set_default_verify_paths(ctx.get());
    if (!c.cert_file.empty()) {
        if (SSL_CTX_use_certificate_chain_file(ctx.get(), c.cert_file.c_str()) != 1)
            return "broker.tls.cert_file " + c.cert_file +
                   " holds no usable certificate: " + lastError();
        if (SSL_CTX_use_PrivateKey_file(ctx.get(), c.key_file.c_str(), SSL_FILETYPE_PEM) != 1)
            return "broker.tls.key_file " + c.key_file + " holds no usable key: " + lastError();
        if (SSL_CTX_check_private_key(ctx.get()) != 1)
            return "broker.tls.key_file " + c.key_file + " is not the key of " + c.cert_file;
    } else {
        // Set only when no certificate is configured, so a request from the broker can be noted
        // and later named as the likely cause.
        SSL_CTX_set_client_cert_cb(ctx.get(), askedForCertificate);
    }
    // Verified below, so that the handshake goes on and tells more.
    SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_NONE, nullptr);
    // Declared before the SSL object and so destroyed after it: the session is freed while its
    // descriptor is still open. SSL_set_fd does not take ownership, so this closes the socket.
    Socket s;
    s.fd = connectTo(host, port, timeout);
    if (s.fd < 0) return std::string();  // not a TLS fault
    Ssl ssl(SSL_new(ctx.get()));
    SSL_set_fd(ssl.get(), s.fd);
    // Sends the host name in the handshake, so that a server with several certificates can choose
    // the matching one.
    SSL_set_tlsext_host_name(ssl.get(), host.c_str());
    bool asked = false;
    SSL_set_app_data(ssl.get(), &asked);
    if (SSL_connect(ssl.get()) != 1)
        return "the TLS handshake failed: " + lastError() +
               (asked ? " (the broker asks for a client certificate; "
                        "broker.tls.cert_file and key_file give none)"
                      : "");
    Cert cert(SSL_get_peer_certificate(ssl.get()));
    if (!cert) return "the broker presents no certificate";
    // OpenSSL checks the chain even with SSL_VERIFY_NONE and keeps the result for this call. The
    // host name is not part of it and is checked separately below.
    const long verify = SSL_get_verify_result(ssl.get());
    if (verify != X509_V_OK) return verifyText(verify, cert.get(), c);
    // The configured host may be a DNS name or an IP address, and certificates list these as
    // different kinds of entry; a match of either kind will do.
    const bool named = X509_check_host(cert.get(), host.c_str(), host.size(), 0, nullptr) == 1 ||
                       X509_check_ip_asc(cert.get(), host.c_str(), 0) == 1;
    if (!named)
        return "the broker's certificate does not name " + host + " (it names " +
               namesIn(cert.get()) + ")";
    if (asked)
        return "the broker asks for a client certificate; broker.tls.cert_file and key_file give "
               "none";
    // With TLS 1.3 a broker refuses a client certificate after the handshake:
    // its alert is the next thing to read, at once. Silence is no fault.
    timeval tv{0, 500000};
    ::setsockopt(s.fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    char byte;
    // The probe sends no MQTT packet, so no data is expected within the half second. A plain
    // timeout leaves the error queue empty and counts as no fault, while an alert from the broker
    // puts an entry there.
    if (SSL_read(ssl.get(), &byte, 1) <= 0 && ERR_peek_error() != 0)
        return "the broker refused the TLS session: " + lastError();
    return std::string();
}

}  // namespace lanegw
