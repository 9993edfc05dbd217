// SPDX-License-Identifier: MIT
// Arbitrary bytes as the service's call requests, run through its call path
// in this process on the simulated card, from a session opened over gRPC
// first. A request the service refuses must leave every register as it was.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include <unistd.h>

#include <grpcpp/grpcpp.h>

#include "card_service.h"
#include "dq76180b.grpc.pb.h"
#include "dq76180b_sim.h"
#include "server.h"

namespace {

namespace v1 = dq76180b::v1;

struct Fixture {
    std::string socket = "/tmp/dq76180b-fuzz-service-" + std::to_string(getpid()) + ".sock";
    std::unique_ptr<dq76180bd::CardService> service;
    dq76180bd::ServiceServer server;
    std::unique_ptr<v1::Card::Stub> stub;
    grpc::ClientContext open_context;
    std::unique_ptr<grpc::ClientReader<v1::SessionEvent>> open_stream;
    uint64_t session = 0;
};

Fixture *fixture = nullptr;

[[noreturn]] void fail(const char *what) {
    std::fprintf(stderr, "service fuzz: %s\n", what);
    std::abort();
}

struct Registers {
    uint16_t bytes[2][DQ76180B_SIM_WINDOW_BYTES];
    void read() {
        for (int window = 0; window < 2; ++window)
            for (uint16_t offset = 0; offset < DQ76180B_SIM_WINDOW_BYTES; ++offset)
                if (dq76180b_sim_peek(0, static_cast<dq76180b_sim_window>(window), 1, offset, &bytes[window][offset]) != 0)
                    fail("cannot read the card's registers");
    }
    bool operator==(const Registers &other) const {
        for (int window = 0; window < 2; ++window)
            for (int offset = 0; offset < DQ76180B_SIM_WINDOW_BYTES; ++offset)
                if (bytes[window][offset] != other.bytes[window][offset]) return false;
        return true;
    }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    if (dq76180b_sim_reset(nullptr) != 0) fail("cannot reset the simulator");
    fixture = new Fixture;
    unlink(fixture->socket.c_str());
    std::atexit([] { unlink(fixture->socket.c_str()); });
    fixture->service = std::make_unique<dq76180bd::CardService>(64);
    fixture->service->start_cards();
    if (!fixture->server.start(*fixture->service, fixture->socket)) fail("cannot listen");
    fixture->stub = v1::Card::NewStub(grpc::CreateChannel("unix:" + fixture->socket, grpc::InsecureChannelCredentials()));
    fixture->open_context.set_deadline(std::chrono::system_clock::now() + std::chrono::hours(24));
    v1::OpenRequest open;
    open.set_program("service_fuzz");
    fixture->open_stream = fixture->stub->Open(&fixture->open_context, open);
    v1::SessionEvent event;
    if (!fixture->open_stream->Read(&event) || event.session() == 0) fail("no session");
    fixture->session = event.session();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    v1::CallRequest request;
    if (size < 1 || !request.ParseFromArray(data + 1, static_cast<int>(size - 1))) return 0;
    // The first byte decides whether the request speaks for the open session
    // or keeps the token it carries (most likely none).
    if (data[0] & 1) request.set_session(fixture->session);
    // A close would end the session every later input speaks for.
    if (request.function() == v1::CLOSE) return 0;
    Registers before;
    before.read();
    v1::CallReply reply;
    const grpc::Status status = fixture->service->Call(nullptr, &request, &reply);
    if (!status.ok()) {
        Registers after;
        after.read();
        if (!(after == before)) fail("a refused request changed the card");
    }
    return 0;
}
