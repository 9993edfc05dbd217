// SPDX-License-Identifier: MIT
// Arbitrary bytes as the service's call requests, run through its call path
// in this process on a simulated pair of cards, from a session opened over
// gRPC first. Beside it a second session takes both cards' interrupts; no
// request of the fuzzed one, a close included, may switch them off. A
// request the service refuses, and any close, must leave every register of
// every card as it was.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include <unistd.h>

#include <grpcpp/grpcpp.h>

#include "card_service.h"
#include "dq76180b.grpc.pb.h"
#include "dq76180b/host.h"
#include "dq76180b_sim.h"
#include "server.h"

namespace {

namespace v1 = dq76180b::v1;

constexpr uint32_t kCardNumbers[] = {0, 1};
constexpr size_t kCardCount = sizeof kCardNumbers / sizeof kCardNumbers[0];

struct OpenSession {
    grpc::ClientContext context;
    std::unique_ptr<grpc::ClientReader<v1::SessionEvent>> stream;
    uint64_t id = 0;
};

struct Fixture {
    std::string socket = "/tmp/dq76180b-fuzz-service-" + std::to_string(getpid()) + ".sock";
    std::unique_ptr<dq76180bd::CardService> service;
    dq76180bd::ServiceServer server;
    std::unique_ptr<v1::Card::Stub> stub;
    OpenSession fuzzed;
    OpenSession bystander;  // holds both cards' interrupts
};

Fixture *fixture = nullptr;

[[noreturn]] void fail(const char *what) {
    std::fprintf(stderr, "service fuzz: %s\n", what);
    std::abort();
}

void open_session(OpenSession &session, const char *program) {
    session.context.set_deadline(std::chrono::system_clock::now() + std::chrono::hours(24));
    v1::OpenRequest open;
    open.set_program(program);
    session.stream = fixture->stub->Open(&session.context, open);
    v1::SessionEvent event;
    if (!session.stream->Read(&event) || event.session() == 0 || event.result() != 0) fail("no session");
    session.id = event.session();
}

void call_or_fail(uint64_t session, v1::Function function, uint32_t card) {
    v1::CallRequest request;
    request.set_session(session);
    request.set_function(function);
    request.add_args(card);
    v1::CallReply reply;
    if (!fixture->service->Call(nullptr, &request, &reply).ok() || reply.result() != 0) fail("a setup call failed");
}

bool interrupts_on(uint32_t card) {
    return dq76180b::host::interrupts_enabled(static_cast<unsigned char>(card));
}

struct Registers {
    uint16_t bytes[kCardCount][2][DQ76180B_SIM_WINDOW_BYTES];
    void read() {
        for (size_t card = 0; card < kCardCount; ++card)
            for (int window = 0; window < 2; ++window)
                for (uint16_t offset = 0; offset < DQ76180B_SIM_WINDOW_BYTES; ++offset)
                    if (dq76180b_sim_peek(kCardNumbers[card], static_cast<dq76180b_sim_window>(window), 1, offset,
                                          &bytes[card][window][offset]) != 0)
                        fail("cannot read the cards' registers");
    }
    bool operator==(const Registers &other) const {
        for (size_t card = 0; card < kCardCount; ++card)
            for (int window = 0; window < 2; ++window)
                for (int offset = 0; offset < DQ76180B_SIM_WINDOW_BYTES; ++offset)
                    if (bytes[card][window][offset] != other.bytes[card][window][offset]) return false;
        return true;
    }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    if (dq76180b_sim_reset_cards(kCardNumbers, kCardCount) != 0) fail("cannot reset the simulator");
    fixture = new Fixture;
    unlink(fixture->socket.c_str());
    std::atexit([] { unlink(fixture->socket.c_str()); });
    fixture->service = std::make_unique<dq76180bd::CardService>(64);
    fixture->service->start_cards();
    if (!fixture->server.start(*fixture->service, fixture->socket)) fail("cannot listen");
    fixture->stub = v1::Card::NewStub(grpc::CreateChannel("unix:" + fixture->socket, grpc::InsecureChannelCredentials()));
    open_session(fixture->fuzzed, "service_fuzz");
    open_session(fixture->bystander, "bystander");
    for (const uint32_t card : kCardNumbers) {
        call_or_fail(fixture->bystander.id, v1::IRQ_PROCESS_LINK, card);
        call_or_fail(fixture->bystander.id, v1::IRQ_ENABLE, card);
        if (!interrupts_on(card)) fail("the bystander's interrupts are off");
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    v1::CallRequest request;
    if (size < 1 || !request.ParseFromArray(data + 1, static_cast<int>(size - 1))) return 0;
    // The first byte decides whether the request speaks for the fuzzed
    // session or keeps the token it carries (most likely none). A close
    // ends no session: the session lasts as long as its Open stream.
    if (data[0] & 1) request.set_session(fixture->fuzzed.id);
    Registers before;
    before.read();
    v1::CallReply reply;
    const grpc::Status status = fixture->service->Call(nullptr, &request, &reply);
    if (!status.ok() || request.function() == v1::CLOSE) {
        Registers after;
        after.read();
        if (!(after == before)) fail(status.ok() ? "a close changed the cards" : "a refused request changed the cards");
    }
    for (const uint32_t card : kCardNumbers)
        if (!interrupts_on(card)) fail("a request switched off another session's interrupts");
    return 0;
}
