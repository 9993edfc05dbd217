// SPDX-License-Identifier: MIT
// The transport's channel to the service: the Unix socket as it is, or
// dq76180b://HOST:PORT with TLS and a token (dq76180b+plain:// without
// TLS, for tests on loopback). Settings from the environment:
// DQ76180B_TOKEN_FILE or DQ76180B_TOKEN, DQ76180B_CA_FILE, and
// DQ76180B_CERT_FILE with DQ76180B_KEY_FILE for a client certificate.
#pragma once

#include <memory>
#include <string>

#include <grpcpp/grpcpp.h>

namespace dq76180b {

struct ServiceChannel {
    std::shared_ptr<grpc::Channel> channel;
    std::string token;  // sent with every call; empty on the Unix socket
    std::string where;  // HOST:PORT for the messages; empty on the Unix socket
};

// 0, or errno with one line on stderr saying why.
int make_channel(const char *target, ServiceChannel &made);
// Every call's credentials.
void authorize(const ServiceChannel &channel, grpc::ClientContext &context);
// After a channel did not connect: why, found by connecting once more
// without gRPC, on stderr in one line; the errno for the start.
int why_remote_failed(const char *target);
// A refusal of the service (unknown token, read-only token) on stderr in
// one line: EACCES; 0 for any other status.
int refusal(const ServiceChannel &channel, const grpc::Status &status);

}  // namespace dq76180b
