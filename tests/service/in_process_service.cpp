// SPDX-License-Identifier: MIT
// The card service inside a test program, on the program's simulated cards,
// with its own copy of the library (every symbol of it local to this
// object): the program's library, in service mode, sends it every call.
#include <memory>
#include <string>

#include "card_service.h"
#include "server.h"

namespace {

std::unique_ptr<dq76180bd::CardService> service;
dq76180bd::ServiceServer server;

}  // namespace

extern "C" __attribute__((visibility("default"))) bool dq76180bd_test_start(const char *socket_path) {
    service = std::make_unique<dq76180bd::CardService>(1024);
    return server.start(*service, socket_path);
}

extern "C" __attribute__((visibility("default"))) void dq76180bd_test_stop() {
    server.stop(*service);
    service.reset();
}
