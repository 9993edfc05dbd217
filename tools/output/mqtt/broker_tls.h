// SPDX-License-Identifier: MIT
// The TLS set-up of mqtts:// connections: OpenSSL verifies the broker's
// chain against the CA certificates and its name against the host of the
// URL, and keeps the first check that failed, so that the tool can say
// which one did in place of "the connection ended".
#pragma once

#include <memory>
#include <string>

typedef struct ssl_ctx_st SSL_CTX;
typedef struct x509_store_ctx_st X509_STORE_CTX;
typedef struct ssl_st SSL;

namespace dq76180b::tool {

class BrokerTls {
public:
    // Trusts `ca_file`, or the system's CA certificates when it is empty.
    // Null with `error` set when they cannot be loaded.
    // With `cert_file` and `key_file`, the client shows that certificate.
    static std::unique_ptr<BrokerTls> make(const std::string &host, const std::string &ca_file, std::string &error,
                                           const std::string &cert_file = {}, const std::string &key_file = {});
    ~BrokerTls();
    BrokerTls(const BrokerTls &) = delete;
    BrokerTls &operator=(const BrokerTls &) = delete;

    // Handed to each client (MOSQ_OPT_SSL_CTX), which takes a reference.
    SSL_CTX *context() const { return context_; }
    // Before each connection: forget the last one's failure.
    void clear();
    // Which check of the last handshake failed, as a phrase, or that the
    // handshake did not end (with `client_error`, the client's reason, when
    // it gave one); empty when it succeeded.
    std::string failure(const std::string &client_error) const;

private:
    BrokerTls(SSL_CTX *context, std::string host, std::string trusted);
    static int verify(int ok, X509_STORE_CTX *store);
    static void on_state(const SSL *ssl, int where, int);

    SSL_CTX *context_;
    std::string host_;
    std::string trusted_;  // which CAs it trusts, for the message
    int error_ = 0;        // X509_V_OK
    int depth_ = 0;        // 0: the broker's own certificate
    bool handshake_done_ = false;
};

}  // namespace dq76180b::tool
