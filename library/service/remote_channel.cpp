// SPDX-License-Identifier: MIT
#include "remote_channel.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

namespace dq76180b {
namespace {

// Neither scheme is a prefix of the other: they part at the ninth character, ':' against '+', so
// the order of the tests does not matter.
constexpr char kTlsScheme[] = "dq76180b://";
constexpr char kPlainScheme[] = "dq76180b+plain://";
// A service that stops answering is noticed within half a minute.
constexpr int kKeepaliveMs = 20000;
// An idle connection is pinged after 20 s and given 10 s to answer, which makes the 30 s.
constexpr int kKeepaliveTimeoutMs = 10000;
// Limits each address tried in connect_to, and later each blocking read or write of the handshake
// on that socket.
constexpr int kDiagnoseSeconds = 3;

bool starts_with(const char *text, const char *prefix) {
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

void say(const std::string &where, const std::string &why) {
    std::fprintf(stderr, "lib76180B: cannot use the card service at %s: %s\n", where.c_str(), why.c_str());
}

// An unset or empty variable counts as success and leaves text as it was, so callers keep their
// defaults. Only a file that cannot be read returns false, with the reason in why.
bool read_setting_file(const char *variable, std::string &text, std::string &why) {
    const char *path = std::getenv(variable);
    if (path == nullptr || *path == '\0') return true;
    std::ifstream file(path);
    std::ostringstream content;
    content << file.rdbuf();
    if (!file) {
        why = std::string("cannot read ") + variable + " " + path + ": " + std::strerror(errno);
        return false;
    }
    text = content.str();
    return true;
}

// The token: the file's first line, else the variable.
bool read_token(std::string &token, std::string &why) {
    if (!read_setting_file("DQ76180B_TOKEN_FILE", token, why)) return false;
    if (token.empty()) {
        const char *value = std::getenv("DQ76180B_TOKEN");
        token = value != nullptr ? value : "";
    }
    // Cuts at the first line end, so "abc\r\n" becomes "abc"; text without one is kept whole. The
    // variable was consulted only if the file gave no text at all, so a file that starts with a
    // blank line ends in the error below.
    token = token.substr(0, token.find_first_of("\r\n"));
    if (token.empty()) {
        why = "no token (DQ76180B_TOKEN_FILE or DQ76180B_TOKEN)";
        return false;
    }
    return true;
}

// Splits at the last colon, so "[::1]:50" gives host "::1" and port "50". ":50" and "host:" are
// rejected, which also means host is not empty when front() and back() look at it.
bool split(const std::string &where, std::string &host, std::string &port) {
    const std::size_t colon = where.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == where.size()) return false;
    host = where.substr(0, colon);
    port = where.substr(colon + 1);
    if (host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    return true;
}

// A TCP connection to HOST:PORT, or -1 with errno.
int connect_to(const std::string &host, const std::string &port) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    if (getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0) {
        errno = EHOSTUNREACH;
        return -1;
    }
    int error = ECONNREFUSED;
    int fd = -1;
    // Tries the addresses in turn until one connects; fd goes back to -1 after a failure so that
    // the loop goes on. If none connects, error holds the last connect failure.
    for (const addrinfo *at = found; at != nullptr && fd < 0; at = at->ai_next) {
        fd = socket(at->ai_family, at->ai_socktype | SOCK_CLOEXEC, at->ai_protocol);
        if (fd < 0) continue;
        const timeval limit{kDiagnoseSeconds, 0};
        setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        if (connect(fd, at->ai_addr, at->ai_addrlen) != 0) {
            // On Linux a blocking connect that runs into SO_SNDTIMEO reports EINPROGRESS, which
            // would tell the user little.
            error = errno == EINPROGRESS ? ETIMEDOUT : errno;
            close(fd);
            fd = -1;
        }
    }
    freeaddrinfo(found);
    // Set after freeaddrinfo, which might change errno. It means something only when fd is -1.
    errno = error;
    return fd;
}

// The handshake gRPC would make, with OpenSSL's words for what failed.
std::string tls_fault(int fd, const std::string &host) {
    std::string fault;
    SSL_CTX *context = SSL_CTX_new(TLS_client_method());
    SSL *tls = context != nullptr ? SSL_new(context) : nullptr;
    if (tls == nullptr) {
        SSL_CTX_free(context);
        return "TLS: out of memory";
    }
    const char *ca = std::getenv("DQ76180B_CA_FILE");
    // Certificate loading is checked here, but the shared cleanup at the end still runs: a
    // non-empty fault just skips the handshake.
    if (ca != nullptr && *ca != '\0' ? SSL_CTX_load_verify_locations(context, ca, nullptr) != 1
                                     : SSL_CTX_set_default_verify_paths(context) != 1)
        fault = "TLS: cannot load the CA certificates";
    const char *certificate = std::getenv("DQ76180B_CERT_FILE");
    const char *key = std::getenv("DQ76180B_KEY_FILE");
    if (fault.empty() && certificate != nullptr && key != nullptr &&
        (SSL_use_certificate_chain_file(tls, certificate) != 1 || SSL_use_PrivateKey_file(tls, key, SSL_FILETYPE_PEM) != 1))
        fault = "TLS: cannot load DQ76180B_CERT_FILE and DQ76180B_KEY_FILE";
    SSL_set_verify(tls, SSL_VERIFY_PEER, nullptr);
    X509_VERIFY_PARAM *checks = SSL_get0_param(tls);
    in6_addr address{};
    // The buffer only serves to test whether host is a numeric address. Those are checked against
    // the certificate's IP entries and send no server name; a DNS name needs both the host check
    // and SNI.
    if (inet_pton(AF_INET, host.c_str(), &address) == 1 || inet_pton(AF_INET6, host.c_str(), &address) == 1) {
        X509_VERIFY_PARAM_set1_ip_asc(checks, host.c_str());
    } else {
        X509_VERIFY_PARAM_set1_host(checks, host.c_str(), 0);
        SSL_set_tlsext_host_name(tls, host.c_str());
    }
    SSL_set_fd(tls, fd);
    // The error queue belongs to the thread; an old entry would otherwise be reported as this
    // handshake's reason.
    ERR_clear_error();
    if (fault.empty() && SSL_connect(tls) != 1) {
        // Asked first because a failed verification names the exact certificate problem, while the
        // queue would hold only a general handshake error.
        const long verified = SSL_get_verify_result(tls);
        if (verified != X509_V_OK) {
            fault = std::string("TLS: bad certificate: ") + X509_verify_cert_error_string(verified);
        } else {
            const unsigned long error = ERR_peek_last_error();
            const char *reason = error != 0 ? ERR_reason_error_string(error) : nullptr;
            fault = std::string("TLS handshake failed: ") +
                    (reason != nullptr ? reason : "the service closed the connection (does it speak TLS?)");
        }
    } else if (fault.empty()) {
        // With TLS 1.3 the service judges a client certificate after the
        // handshake: its alert is the first thing to read.
        char byte = 0;
        // SSL_get_error consults the queue too, so a leftover entry would turn a quiet service
        // into a refusal. With an empty queue, a peek that merely times out passes as no fault.
        ERR_clear_error();
        if (SSL_peek(tls, &byte, 1) <= 0 && SSL_get_error(tls, 0) == SSL_ERROR_SSL) {
            const char *reason = ERR_reason_error_string(ERR_peek_last_error());
            fault = std::string("TLS: the service refused the client certificate: ") + (reason != nullptr ? reason : "?");
        }
    }
    SSL_free(tls);
    SSL_CTX_free(context);
    return fault;
}

}  // namespace

// An empty where marks the Unix socket: open_session picks its diagnosis by it, and refusal leaves
// out the address. That path needs no token and passes the target on whole.
int make_channel(const char *target, ServiceChannel &made) {
    const bool tls = starts_with(target, kTlsScheme);
    if (!tls && !starts_with(target, kPlainScheme)) {
        made.channel = grpc::CreateChannel(target, grpc::InsecureChannelCredentials());
        return 0;
    }
    made.where = target + std::strlen(tls ? kTlsScheme : kPlainScheme);
    std::string why;
    // A client certificate names the client on its own.
    const char *certificate = std::getenv("DQ76180B_CERT_FILE");
    const bool has_certificate = tls && certificate != nullptr && *certificate != '\0';
    // read_token runs even when a certificate is set, so a token that is present is still sent.
    // Its failure matters only without a certificate, which counts only under TLS.
    if (!read_token(made.token, why) && !has_certificate) {
        say(made.where, why);
        return EACCES;
    }
    grpc::ChannelArguments arguments;
    arguments.SetInt(GRPC_ARG_KEEPALIVE_TIME_MS, kKeepaliveMs);
    arguments.SetInt(GRPC_ARG_KEEPALIVE_TIMEOUT_MS, kKeepaliveTimeoutMs);
    // Keeps the pings going while no call is open.
    arguments.SetInt(GRPC_ARG_KEEPALIVE_PERMIT_WITHOUT_CALLS, 1);
    std::shared_ptr<grpc::ChannelCredentials> credentials;
    if (tls) {
        grpc::SslCredentialsOptions options;  // the system's CAs unless DQ76180B_CA_FILE names one
        if (!read_setting_file("DQ76180B_CA_FILE", options.pem_root_certs, why) ||
            !read_setting_file("DQ76180B_CERT_FILE", options.pem_cert_chain, why) ||
            !read_setting_file("DQ76180B_KEY_FILE", options.pem_private_key, why)) {
            say(made.where, why);
            return EACCES;
        }
        credentials = grpc::SslCredentials(options);
    } else {
        credentials = grpc::InsecureChannelCredentials();
    }
    // Takes where, not target: gRPC gets plain HOST:PORT, and the scheme has already chosen the
    // credentials.
    made.channel = grpc::CreateCustomChannel(made.where, credentials, arguments);
    return 0;
}

// Must run before the call starts on this context, since the metadata is sent at its beginning. A
// client known by certificate alone has no token and adds nothing.
void authorize(const ServiceChannel &channel, grpc::ClientContext &context) {
    if (!channel.token.empty()) context.AddMetadata("authorization", "Bearer " + channel.token);
}

// The target must begin with one of the two schemes, as the prefix is skipped without a further
// test; open_session calls this only for such targets.
int why_remote_failed(const char *target) {
    const bool tls = starts_with(target, kTlsScheme);
    const std::string where = target + std::strlen(tls ? kTlsScheme : kPlainScheme);
    std::string host, port;
    if (!split(where, host, port)) {
        say(where, "not HOST:PORT");
        return EINVAL;
    }
    const int fd = connect_to(host, port);
    if (fd < 0) {
        // Saved before say, whose output may change errno.
        const int error = errno;
        say(where, std::strerror(error));
        return error;
    }
    // Plain targets are tested by the TCP connect alone. tls_fault leaves the socket open, so it
    // is closed here in either case.
    const std::string fault = tls ? tls_fault(fd, host) : std::string();
    close(fd);
    if (!fault.empty()) {
        say(where, fault);
        return EPROTO;
    }
    say(where, tls ? "the service did not take the connection" : "no plain service there (does it want TLS? dq76180b://)");
    return ECONNREFUSED;
}

// Must be asked before the general error mapping, and returns 0 for OK as well as for other
// failures, so a 0 does not mean that the call succeeded.
int refusal(const ServiceChannel &channel, const grpc::Status &status) {
    if (status.error_code() != grpc::StatusCode::UNAUTHENTICATED &&
        status.error_code() != grpc::StatusCode::PERMISSION_DENIED)
        return 0;
    std::fprintf(stderr, "lib76180B: the card service%s%s refused: %s\n", channel.where.empty() ? "" : " at ",
                 channel.where.c_str(), status.error_message().c_str());
    return EACCES;
}

}  // namespace dq76180b
