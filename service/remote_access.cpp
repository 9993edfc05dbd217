// SPDX-License-Identifier: MIT
#include "remote_access.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include "log.h"

namespace dq76180bd {
namespace {

namespace v1 = dq76180b::v1;

// Finds out who a network call comes from and sets up the listener's security. credentials() loads
// the configured PEM files and attaches a CallChecker, which passes each call's metadata to
// identify(); the overload taking a ServerContext gives a service the same answer with the
// caller's name and role. configure() adds the keepalive to the server builder, while
// changes_nothing() and read_only_refusal() serve to hold a read-only caller to functions on a
// fixed list.
constexpr char kBearer[] = "Bearer ";

grpc::Status unknown_token() {
    return grpc::Status(grpc::StatusCode::UNAUTHENTICATED, "unknown token");
}

bool read_file(const std::string &path, std::string &text, std::string &why) {
    std::ifstream file(path);
    std::ostringstream content;
    content << file.rdbuf();
    if (!file) {
        why = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    text = content.str();
    return true;
}

// Checks every call on the TLS listener before any service sees it, in
// gRPC's own thread (the check only hashes and compares).
class CallChecker final : public grpc::AuthMetadataProcessor {
public:
    explicit CallChecker(const RemoteAccess &access) : access_(access) {}
    // False makes gRPC run Process() on its own thread, so nothing that waits, such as file or
    // network access, belongs in the check.
    bool IsBlocking() const override { return false; }
    grpc::Status Process(const InputMetadata &metadata, grpc::AuthContext *context, OutputMetadata *,
                         OutputMetadata *) override {
        // Only the status counts here: anything but OK ends the call. The name and role are
        // dropped, and a service that needs them calls identify() itself.
        Credential who;
        return access_.identify(metadata, *context, who);
    }

private:
    // A reference, so the RemoteAccess must outlive the server that uses these credentials.
    const RemoteAccess &access_;
};

}  // namespace

grpc::Status RemoteAccess::identify(const CallMetadata &metadata, const grpc::AuthContext &auth, Credential &who) const {
    const auto header = metadata.find("authorization");
    // Once this header is present it alone decides: a wrong token is refused even if the client
    // also has a valid certificate.
    if (header != metadata.end()) {
        const grpc::string_ref value = header->second;
        constexpr std::size_t prefix = sizeof kBearer - 1;
        // The length is tested first, because the value need not be zero-terminated and memcmp()
        // must not run past it. "Bearer " takes 7 bytes, so at least one byte of token has to
        // follow; the scheme is matched with its exact case.
        if (value.size() <= prefix || std::memcmp(value.data(), kBearer, prefix) != 0) return unknown_token();
        // The configuration holds only hashes, so the token is hashed before it is compared.
        unsigned char digest[32];
        unsigned int length = 0;
        if (EVP_Digest(value.data() + prefix, value.size() - prefix, digest, &length, EVP_sha256(), nullptr) != 1 ||
            length != sizeof digest)
            return unknown_token();
        // Every entry compared, in constant time: how long the refusal takes
        // tells nothing of which tokens are near.
        const TokenEntry *found = nullptr;
        // There is no break on a match, which keeps the work the same for each token; if two
        // entries had the same hash, the later one would be used.
        for (const TokenEntry &token : config_.tokens)
            if (CRYPTO_memcmp(token.sha256.data(), digest, sizeof digest) == 0) found = &token;
        if (found == nullptr) return unknown_token();
        who.name = found->name;
        who.role = found->role;
        return grpc::Status::OK;
    }
    // A verified client certificate: gRPC names its CN only after the
    // handshake checked it against client_ca.
    if (!config_.client_ca.empty()) {
        // Read only with a client_ca configured. The first name is taken, and all certificates
        // share the one client_role.
        const std::vector<grpc::string_ref> names = auth.FindPropertyValues("x509_common_name");
        if (!names.empty() && !names.front().empty()) {
            who.name.assign(names.front().data(), names.front().size());
            who.role = config_.client_role;
            return grpc::Status::OK;
        }
    }
    // Reached with no header and no usable certificate name.
    return unknown_token();
}

grpc::Status RemoteAccess::identify(const grpc::ServerContext &context, Credential &who) const {
    const std::shared_ptr<const grpc::AuthContext> auth = context.auth_context();
    return identify(context.client_metadata(), *auth, who);
}

std::shared_ptr<grpc::ServerCredentials> RemoteAccess::credentials(std::string &why) const {
    // No CallChecker is attached on this path, so a plain listener's calls are identified only
    // where a service calls identify().
    if (config_.plain) return grpc::InsecureServerCredentials();
    // With a CA the certificate is requested but not required: a client without one can still
    // connect and use a token, while one that fails verification does not get through the
    // handshake.
    grpc::SslServerCredentialsOptions options(config_.client_ca.empty()
                                                  ? GRPC_SSL_DONT_REQUEST_CLIENT_CERTIFICATE
                                                  : GRPC_SSL_REQUEST_CLIENT_CERTIFICATE_AND_VERIFY);
    grpc::SslServerCredentialsOptions::PemKeyCertPair pair;
    if (!read_file(config_.private_key, pair.private_key, why) || !read_file(config_.certificate, pair.cert_chain, why))
        return nullptr;
    options.pem_key_cert_pairs.push_back(std::move(pair));
    if (!config_.client_ca.empty() && !read_file(config_.client_ca, options.pem_root_certs, why)) return nullptr;
    std::shared_ptr<grpc::ServerCredentials> credentials = grpc::SslServerCredentials(options);
    credentials->SetAuthMetadataProcessor(std::make_shared<CallChecker>(*this));
    return credentials;
}

void RemoteAccess::configure(grpc::ServerBuilder &builder) const {
    // A ping after half the time, the other half for its answer.
    const int total_ms = static_cast<int>(config_.keepalive_seconds) * 1000;
    // With keepalive_seconds at 30, the ping goes out after 15000 ms of silence and its answer has
    // another 15000 ms.
    builder.AddChannelArgument(GRPC_ARG_KEEPALIVE_TIME_MS, total_ms / 2);
    builder.AddChannelArgument(GRPC_ARG_KEEPALIVE_TIMEOUT_MS, total_ms - total_ms / 2);
    // Idle connections are pinged too, since a session may hold locks while no call is running.
    // The 0 below lifts gRPC's limit on pings sent without data.
    builder.AddChannelArgument(GRPC_ARG_KEEPALIVE_PERMIT_WITHOUT_CALLS, 1);
    builder.AddChannelArgument(GRPC_ARG_HTTP2_MAX_PINGS_WITHOUT_DATA, 0);
    // The clients' own keepalive (every 20 s) is welcome.
    builder.AddChannelArgument(GRPC_ARG_HTTP2_MIN_RECV_PING_INTERVAL_WITHOUT_DATA_MS, 10000);
}

void log_remote_listener(const RemoteConfig &config, int port) {
    const std::string listen = *config.listen;
    // Cut at the last colon, so an IPv6 host keeps its own: "[::1]:0" with port 50051 becomes
    // "[::1]:50051". The port passed in replaces the configured one. config.listen must be set, as
    // it is dereferenced above.
    const std::string where = listen.substr(0, listen.rfind(':')) + ":" + std::to_string(port);
    if (config.plain) {
        log_line("WARNING: listening on %s WITHOUT TLS (remote.plain): tokens and data cross in the clear; for tests on "
                 "this machine only",
                 where.c_str());
    } else {
        log_line("listening on %s with TLS: %zu token(s)%s", where.c_str(), config.tokens.size(),
                 config.client_ca.empty() ? "" : ", client certificates");
    }
    log_line("a remote peer that stops answering is dropped after %u s, its locks with it", config.keepalive_seconds);
}

// A list of what is allowed: a function added to the enum counts as a change until it is named
// here.
bool changes_nothing(v1::Function function) {
    switch (function) {
    case v1::CLOSE:  // the session's own end
    case v1::INFO:
    case v1::INITIAL_CALIBRATION:
    case v1::AD_CONFIG_READ:
    case v1::AD_VALUE_READ:
    case v1::AD_VALUE_READ_NO_CALIBRATION:
    case v1::AD_DATA_READ_NO_CALIBRATION:
    case v1::AD_INTEGRAL_ALL_READ:
    case v1::TTL_IO_CONFIG_READ:
    case v1::TTL_IO_PORT_READ:
    case v1::TTL_IO_POINT_READ:
    case v1::TTL_IO_DEBOUNCE_TIME_READ:
    case v1::TC_READ:
    case v1::TC_INPUT_POLARITY_READ:
    case v1::TC_OUTPUT_POLARITY_READ:
    case v1::IRQ_MASK_READ:
    case v1::IRQ_IO_POLARITY_READ:
    case v1::IRQ_STATUS_READ:
    // Watching: the session's own subscription to the card's interrupts.
    case v1::IRQ_ENABLE:
    case v1::IRQ_DISABLE:
    case v1::IRQ_PROCESS_LINK:
    case v1::READ_BYTE:
    case v1::READ_WORD:
    case v1::LOCK_HOLDER:
        return true;
    default:
        return false;
    }
}

grpc::Status read_only_refusal() {
    // Unlike UNAUTHENTICATED, this tells a caller who was recognised that the role does not
    // suffice.
    return grpc::Status(grpc::StatusCode::PERMISSION_DENIED, "read-only token");
}

}  // namespace dq76180bd
