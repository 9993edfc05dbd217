// SPDX-License-Identifier: MIT
#include "broker_tls.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

namespace dq76180b::tool {
namespace {

// Given to OpenSSL as a directory, in which it looks up a CA by the hash of its subject name only
// when a chain needs it. Loading therefore says little about what the directory holds.
constexpr char kSystemCertificates[] = "/etc/ssl/certs";

// Takes the oldest entry of this thread's error queue, usually the cause, and empties the rest so
// that a later failure is not explained by a leftover of this one.
std::string openssl_error() {
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) return "no reason given";
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return text;
}

// Expects an IPv6 address without brackets, as parse_broker_url() leaves it: "::1", not "[::1]".
// The 16 bytes hold either family; only the verdict is used.
bool is_address(const std::string &host) {
    unsigned char address[16];
    return inet_pton(AF_INET, host.c_str(), address) == 1 || inet_pton(AF_INET6, host.c_str(), address) == 1;
}

}  // namespace

std::unique_ptr<BrokerTls> BrokerTls::make(const std::string &host, const std::string &ca_file, std::string &error,
                                           const std::string &cert_file, const std::string &key_file) {
    // TLS_client_method() negotiates the version; the floor is set below.
    SSL_CTX *context = SSL_CTX_new(TLS_client_method());
    if (context == nullptr) {
        error = "cannot set TLS up: " + openssl_error();
        return nullptr;
    }
    std::unique_ptr<BrokerTls> tls(
        new BrokerTls(context, host, ca_file.empty() ? std::string("that the system trusts") : "in '" + ca_file + "'"));
    // This setting and those below hold for the connections because the sink turns off the client
    // library's own context defaults.
    SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
    // Exactly one of the two locations is given: the file when one is named, else the directory. A
    // named file thus replaces the system's CAs and does not add to them.
    if (SSL_CTX_load_verify_locations(context, ca_file.empty() ? nullptr : ca_file.c_str(),
                                      ca_file.empty() ? kSystemCertificates : nullptr) != 1) {
        error = (ca_file.empty() ? std::string("cannot load the system's CA certificates")
                                 : "--mqtt-ca '" + ca_file + "': no CA certificate in the file") +
                ": " + openssl_error();
        return nullptr;
    }
    // The broker's name is checked with its chain, an IP address against
    // the certificate's IP addresses.
    X509_VERIFY_PARAM *param = SSL_CTX_get0_param(context);
    // A wildcard must be the whole first label: *.site.lan can match, mq*.site.lan cannot.
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    const int named = is_address(host) ? X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str())
                                       : X509_VERIFY_PARAM_set1_host(param, host.c_str(), host.size());
    if (named != 1) {
        error = "cannot check the broker's certificate for '" + host + "': " + openssl_error();
        return nullptr;
    }
    // The order matters: the key check compares the pair already loaded. The first step that fails
    // ends the chain, so the queued error belongs to it. A key_file without a cert_file is not
    // looked at.
    if (!cert_file.empty() && (SSL_CTX_use_certificate_chain_file(context, cert_file.c_str()) != 1 ||
                               SSL_CTX_use_PrivateKey_file(context, key_file.c_str(), SSL_FILETYPE_PEM) != 1 ||
                               SSL_CTX_check_private_key(context) != 1)) {
        error = "cert_file '" + cert_file + "' and key_file '" + key_file + "': " + openssl_error();
        return nullptr;
    }
    // The callbacks are static and find their object through this pointer. Returning the
    // unique_ptr moves ownership but not the object, so the address stays good; the object must
    // outlive every handshake made with the context.
    SSL_CTX_set_app_data(context, tls.get());
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER, verify);
    SSL_CTX_set_info_callback(context, on_state);
    return tls;
}

BrokerTls::BrokerTls(SSL_CTX *context, std::string host, std::string trusted)
    : context_(context), host_(std::move(host)), trusted_(std::move(trusted)) {}

BrokerTls::~BrokerTls() {
    // Drops one reference only; a client that still holds its own keeps the context alive.
    SSL_CTX_free(context_);
}

void BrokerTls::clear() {
    // One context serves every reconnection, so without this reset an old failure would be blamed
    // for the next one.
    error_ = X509_V_OK;
    depth_ = 0;
    handshake_done_ = false;
}

// Whether the handshake ended tells a TLS failure from a broker that
// closed an established connection.
void BrokerTls::on_state(const SSL *ssl, int where, int) {
    // OpenSSL calls this at many points of a connection; only the end of a handshake counts.
    if ((where & SSL_CB_HANDSHAKE_DONE) == 0) return;
    if (auto *self = static_cast<BrokerTls *>(SSL_CTX_get_app_data(SSL_get_SSL_CTX(ssl)))) self->handshake_done_ = true;
}

// Runs in the handshake, on the thread that drives the client. OpenSSL's
// verdict stands; only the first failure is kept, the one that matters.
int BrokerTls::verify(int ok, X509_STORE_CTX *store) {
    // Called for certificates that pass as well, with ok at 1.
    if (ok) return ok;
    // The way back to the object: from the store to its connection, to the context, to the pointer
    // that make() put there.
    auto *ssl = static_cast<SSL *>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    auto *self = ssl != nullptr ? static_cast<BrokerTls *>(SSL_CTX_get_app_data(SSL_get_SSL_CTX(ssl))) : nullptr;
    // X509_V_OK doubles as "nothing recorded yet", which is what keeps the first failure.
    if (self != nullptr && self->error_ == X509_V_OK) {
        self->error_ = X509_STORE_CTX_get_error(store);
        self->depth_ = X509_STORE_CTX_get_error_depth(store);
    }
    return ok;
}

std::string BrokerTls::failure(const std::string &client_error) const {
    // An empty result tells open_connection() that TLS was not the cause, and it then words the
    // error itself. A recorded certificate error takes precedence over the state of the handshake.
    if (error_ == X509_V_OK && handshake_done_) return {};
    if (error_ == X509_V_OK)
        return "handshake failure: " +
               (client_error.empty() ? std::string("the broker ended the connection during the TLS handshake")
                                     : client_error);
    // Depth counts up from the broker's certificate. An expired intermediate at depth 1 reads
    // "expired: a CA certificate of the broker's chain is no longer valid", followed by OpenSSL's
    // own words.
    const std::string whose = depth_ == 0 ? "the broker's certificate" : "a CA certificate of the broker's chain";
    const std::string detail = std::string(" (OpenSSL: ") + X509_verify_cert_error_string(error_) + ")";
    switch (error_) {
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
        return "host name mismatch: the broker's certificate is not for " + host_ + detail;
    case X509_V_ERR_CERT_HAS_EXPIRED:
        return "expired: " + whose + " is no longer valid" + detail;
    case X509_V_ERR_CERT_NOT_YET_VALID:
        return "not yet valid: " + whose + " is not valid before its start date" + detail;
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_CERT_UNTRUSTED:
        // All the codes above mean that the chain did not lead to a trusted CA, whether an issuer
        // is missing or a certificate is self-signed, so they share one message.
        return "certificate not trusted: " + whose + " is signed by no CA " + trusted_ + detail;
    default:
        return "certificate refused: " + whose + detail;
    }
}

}  // namespace dq76180b::tool
