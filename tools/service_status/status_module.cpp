// SPDX-License-Identifier: MIT
// The entry points of the status module (status_module.h): the Status call
// of proto/dq76180b.proto, its answer as the tool's JSON.
#include "status_module.h"

#include <chrono>
#include <exception>

#include <grpcpp/grpcpp.h>

#include "dq76180b.grpc.pb.h"

// Asks a card service for its state over gRPC and hands the answer back as JSON through entry
// points with C names. A query opens a channel to the target, makes one Status call under a
// deadline and converts a successful reply into the caller's JSON object. Failures, exceptions
// included, come back as false with a text. Nothing is kept between queries.
#define DQ76180B_MODULE_EXPORT __attribute__((visibility("default")))

namespace {

namespace v1 = dq76180b::v1;
using nlohmann::json;

// As long as the library waits for a service that does not answer.
constexpr auto kDeadline = std::chrono::seconds(10);

// The four lists start as empty arrays, so a service without locks, say, gives "locks": [] and a
// reader can loop over each key without testing for null.
json to_json(const v1::ServiceStatus &reply) {
    json status{{"version", reply.version()}, {"started", reply.started()}, {"cards", json::array()},
                {"clients", json::array()},   {"locks", json::array()},     {"jobs", json::array()}};
    // Every inner list is made of name and value pairs, which nlohmann::json turns into an object:
    // two cards append two objects, in the reply's order.
    for (const auto &card : reply.cards())
        status["cards"].push_back({{"card", card.card()},
                                   {"base_address", card.base_address()},
                                   {"tc_address", card.tc_address()},
                                   {"interrupts_enabled", card.interrupts_enabled()},
                                   {"interrupt_clients", card.interrupt_clients()}});
    for (const auto &client : reply.clients())
        status["clients"].push_back({{"session", client.session()},
                                     {"program", client.program()},
                                     {"pid", client.pid()},
                                     {"user", client.user()},
                                     {"address", client.address()},
                                     {"since", client.since()}});
    for (const auto &lock : reply.locks())
        status["locks"].push_back({{"card", lock.card()},
                                   {"resource", lock.resource()},
                                   {"index", lock.index()},
                                   {"session", lock.session()},
                                   {"holder", lock.holder()}});
    for (const auto &job : reply.jobs())
        status["jobs"].push_back({{"name", job.name()},
                                  {"kind", job.kind()},
                                  {"card", job.card()},
                                  {"broker", job.broker()},
                                  {"state", job.state()},
                                  {"sent", job.sent()},
                                  {"buffered", job.buffered()},
                                  {"dropped", job.dropped()},
                                  {"last_error", job.last_error()},
                                  {"last_error_time", job.last_error_time()}});
    return status;
}

}  // namespace

// Needs no service and makes no call, so it can be asked before a query passes json and
// std::string objects across the module's edge, where both sides must agree on their layout.
extern "C" DQ76180B_MODULE_EXPORT const char *dq76180b_status_module_version() {
    return DQ76180B_STATUS_MODULE_VERSION;
}

// The return value tells which output to read: `status` is assigned only on success and `error`
// only on failure, and the other keeps what the caller had in it.
extern "C" DQ76180B_MODULE_EXPORT bool dq76180b_status_module_query(const char *target, json &status,
                                                                   std::string &error) {
    try {
        // Creating the channel does not wait for a connection, so an absent service shows up as a
        // failed Status call below.
        const auto stub = v1::Card::NewStub(grpc::CreateChannel(target, grpc::InsecureChannelCredentials()));
        grpc::ClientContext context;
        // A gRPC deadline is a point in time, not a duration, so it is worked out just before the
        // call. Without one the call could block for ever.
        context.set_deadline(std::chrono::system_clock::now() + kDeadline);
        v1::ServiceStatus reply;
        const grpc::Status result = stub->Status(&context, v1::StatusRequest(), &reply);
        if (!result.ok()) {
            error = "the service did not answer: " + result.error_message();
            return false;
        }
        status = to_json(reply);
        return true;
    } catch (const std::exception &e) {
        // Exceptions stay on this side of the module's edge.
        error = e.what();
        return false;
    }
}
