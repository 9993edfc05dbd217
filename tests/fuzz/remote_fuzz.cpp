// SPDX-License-Identifier: MIT
// Arbitrary bytes at the service's TLS listener, in this process on the
// simulated card: the first byte says whether they go on the bare TCP
// connection (a broken handshake) or inside a finished TLS handshake (broken
// HTTP/2, calls without or with broken tokens). After each input a proper
// client with its token must still get its answer.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <grpcpp/grpcpp.h>
#include <openssl/ssl.h>

#include "card_service.h"
#include "config.h"
#include "dq76180b.grpc.pb.h"
#include "dq76180b_sim.h"
#include "remote_test_config.h"
#include "server.h"

namespace {

namespace v1 = dq76180b::v1;

struct Fixture {
    std::string directory = "/tmp/dq76180b-fuzz-remote-" + std::to_string(getpid());
    std::unique_ptr<dq76180bd::CardService> service;
    dq76180bd::ServiceServer server;
    std::string token;
    int port = 0;
    SSL_CTX *tls = nullptr;
    std::unique_ptr<v1::Card::Stub> stub;
};

Fixture *fixture = nullptr;

[[noreturn]] void fail(const char *what) {
    std::fprintf(stderr, "remote fuzz: %s\n", what);
    std::abort();
}

int connect_to_listener() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(fixture->port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) fail("cannot connect");
    const timeval limit{0, 200000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    return fd;
}

// The service's answer to a proper call: it is still there and serving.
void check_alive() {
    grpc::ClientContext context;
    context.AddMetadata("authorization", "Bearer " + fixture->token);
    context.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(20));
    v1::OpenRequest open;
    open.set_program("remote_fuzz");
    auto stream = fixture->stub->Open(&context, open);
    v1::SessionEvent event;
    if (!stream->Read(&event) || event.session() == 0) fail("the service no longer answers a proper client");
    context.TryCancel();
    stream->Finish();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    if (dq76180b_sim_reset(nullptr) != 0) fail("cannot reset the simulator");
    fixture = new Fixture;
    const std::string make = "bash " DQ76180B_REMOTE_CERTIFICATES " " + fixture->directory + " >/dev/null";
    if (std::system(("mkdir -p " + fixture->directory + " && " + make).c_str()) != 0) fail("cannot make certificates");
    const std::string config = fixture->directory + "/service.toml";
    fixture->token = dq76180b::test::write_remote_config(config, fixture->directory);
    dq76180bd::ServiceConfig read;
    std::vector<std::string> errors;
    if (fixture->token.empty() || !dq76180bd::load_config(config, read, errors)) fail("no configuration");
    fixture->service = std::make_unique<dq76180bd::CardService>(64);
    fixture->service->start_cards();
    if (!fixture->server.start(*fixture->service, fixture->directory + "/s.sock", read.remote)) fail("cannot listen");
    fixture->port = fixture->server.remote_port();
    fixture->tls = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_verify(fixture->tls, SSL_VERIFY_NONE, nullptr);
    SSL_CTX_set_alpn_protos(fixture->tls, reinterpret_cast<const unsigned char *>("\x02h2"), 3);
    grpc::SslCredentialsOptions options;
    std::ifstream ca(fixture->directory + "/ca.pem");
    options.pem_root_certs.assign(std::istreambuf_iterator<char>(ca), std::istreambuf_iterator<char>());
    fixture->stub = v1::Card::NewStub(
        grpc::CreateChannel("127.0.0.1:" + std::to_string(fixture->port), grpc::SslCredentials(options)));
    check_alive();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    const int fd = connect_to_listener();
    SSL *tls = nullptr;
    if (data[0] & 1) {
        tls = SSL_new(fixture->tls);
        SSL_set_fd(tls, fd);
        if (SSL_connect(tls) != 1) {
            // The socket's short time limit can end a handshake on a busy
            // machine; what must hold is that the service still serves.
            SSL_free(tls);
            close(fd);
            check_alive();
            return 0;
        }
        if (size > 1) SSL_write(tls, data + 1, static_cast<int>(size - 1));
        char answer[4096];
        while (SSL_read(tls, answer, sizeof answer) > 0) {
        }
        SSL_free(tls);
    } else {
        if (size > 1 && send(fd, data + 1, size - 1, MSG_NOSIGNAL) < 0) {
        }
        shutdown(fd, SHUT_WR);
        char answer[4096];
        while (read(fd, answer, sizeof answer) > 0) {
        }
    }
    close(fd);
    if (data[0] & 2) check_alive();
    return 0;
}
