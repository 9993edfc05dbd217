// SPDX-License-Identifier: MIT
// Who a call on the network listener comes from, and what it may do: a
// token (its SHA-256 in the configuration) or a client certificate signed
// by the configured CA, each with a role.
#pragma once

#include <map>
#include <memory>
#include <string>

#include <grpcpp/grpcpp.h>
#include <grpcpp/security/auth_metadata_processor.h>

#include "dq76180b.pb.h"
#include "remote_config.h"

namespace dq76180bd {

struct Credential {
    std::string name;  // the token's name or the certificate's CN
    Role role = Role::kRead;
};

using CallMetadata = std::multimap<grpc::string_ref, grpc::string_ref>;

class RemoteAccess {
public:
    explicit RemoteAccess(RemoteConfig config) : config_(std::move(config)) {}

    // The caller, or UNAUTHENTICATED "unknown token": the same words for a
    // missing and a wrong token, so that nobody learns which exist.
    grpc::Status identify(const CallMetadata &metadata, const grpc::AuthContext &auth, Credential &who) const;
    grpc::Status identify(const grpc::ServerContext &context, Credential &who) const;

    // The listener's credentials (TLS, each call checked before any
    // service sees it), or plain ones for remote.plain; null with why.
    std::shared_ptr<grpc::ServerCredentials> credentials(std::string &why) const;
    // Keepalive: a peer that stops answering is dropped, its session and
    // locks with it, within keepalive_seconds.
    void configure(grpc::ServerBuilder &builder) const;

    const RemoteConfig &config() const { return config_; }

private:
    RemoteConfig config_;
};

// Says where the listener listens, how, and who may connect: loudly
// without TLS.
void log_remote_listener(const RemoteConfig &config, int port);

// True for the functions that change nothing on the card: the read role's.
bool changes_nothing(dq76180b::v1::Function function);

// The refusal of a change by a read-only caller.
grpc::Status read_only_refusal();

}  // namespace dq76180bd
