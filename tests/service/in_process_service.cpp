// SPDX-License-Identifier: MIT
// The card service inside a test program, on the program's simulated cards,
// with its own copy of the library (every symbol of it local to this
// object): the program's library, in service mode, sends it every call.
#include <memory>
#include <string>
#include <vector>

#include "card_service.h"
#include "config.h"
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

// The same with the configuration's network listener; its port in `port`.
extern "C" __attribute__((visibility("default"))) bool dq76180bd_test_start_remote(const char *socket_path,
                                                                                 const char *config_path, int *port) {
    dq76180bd::ServiceConfig config;
    std::vector<std::string> errors;
    if (!dq76180bd::load_config(config_path, config, errors)) return false;
    service = std::make_unique<dq76180bd::CardService>(1024);
    if (!server.start(*service, socket_path, config.remote)) return false;
    *port = server.remote_port();
    return true;
}
