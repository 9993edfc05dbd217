// SPDX-License-Identifier: MIT
#include "sim_control.h"

#include <dlfcn.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "dq76180b_sim.h"
#include "log.h"

namespace dq76180bd {

namespace v1 = dq76180b::v1;

// The simulator's exported controls that the service offers; the header's
// declarations give their types.
struct SimFunctions {
    // decltype does not evaluate its operand, so naming the functions here leaves no reference for
    // the linker to resolve. The pointers stay null until make_sim_control() fills them.
    decltype(&dq76180b_sim_fire_interrupt) fire_interrupt = nullptr;
    decltype(&dq76180b_sim_set_signal) set_signal = nullptr;
    decltype(&dq76180b_sim_set_ttl_inputs) set_ttl_inputs = nullptr;
    decltype(&dq76180b_sim_apply_settings) apply_settings = nullptr;
    decltype(&dq76180b_sim_failure_init) failure_init = nullptr;
    decltype(&dq76180b_sim_inject) inject = nullptr;
    decltype(&dq76180b_sim_clear_failures) clear_failures = nullptr;
    decltype(&dq76180b_sim_set_ad_error) set_ad_error = nullptr;
};

namespace {

template <typename Function>
bool find(Function &function, const char *name) {
    // The search covers the program and the libraries loaded with global scope, and gives null
    // when none exports the name. The pointer type comes from the field passed in, so the name
    // must belong to that same field.
    function = reinterpret_cast<Function>(dlsym(RTLD_DEFAULT, name));
    return function != nullptr;
}

// The simulator's answer: 0, or -1 with errno.
void answer(int result, v1::SimReply &reply, const std::string &what) {
    // Success leaves the reply untouched: its error number stays 0, which FailRequests reads back
    // as success.
    if (result == 0) return;
    // Taken before the message is built, because the string work in between may change errno.
    const int error = errno;
    reply.set_error_number(error);
    reply.set_message(what + ": " + std::strerror(error));
}

}  // namespace

// Both arguments are kept as references, so the card service and the function table must outlive
// this object.
SimControlService::SimControlService(CardService &cards, const SimFunctions &functions)
    : cards_(cards), sim_(functions) {}

grpc::Status SimControlService::Fire(grpc::ServerContext *context, const v1::FireRequest *request, v1::SimReply *reply) {
    // A refused caller gets a gRPC error status. A refusal by the simulator instead travels inside
    // the reply, with the call itself OK.
    if (grpc::Status admitted = cards_.admit_control(*context); !admitted.ok()) return admitted;
    answer(sim_.fire_interrupt(request->card(), request->source()), *reply,
           "card " + std::to_string(request->card()) + " source " + std::to_string(request->source()));
    return grpc::Status::OK;
}

grpc::Status SimControlService::SetSignal(grpc::ServerContext *context, const v1::SignalRequest *request,
                                          v1::SimReply *reply) {
    if (grpc::Status admitted = cards_.admit_control(*context); !admitted.ok()) return admitted;
    dq76180b_sim_signal signal{};
    // Each waveform is translated by name, so the numbers of the two enums need not agree. Any
    // other value is answered with EINVAL before the simulator is called.
    switch (request->waveform()) {
    case v1::DC: signal.waveform = DQ76180B_SIM_DC; break;
    case v1::SINE: signal.waveform = DQ76180B_SIM_SINE; break;
    case v1::RAMP: signal.waveform = DQ76180B_SIM_RAMP; break;
    default:
        reply->set_error_number(EINVAL);
        reply->set_message("no such waveform");
        return grpc::Status::OK;
    }
    signal.amplitude = request->amplitude();
    signal.offset = request->offset();
    signal.frequency = request->frequency();
    signal.phase = request->phase();
    answer(sim_.set_signal(request->card(), request->channel(), &signal), *reply,
           "card " + std::to_string(request->card()) + " channel " + std::to_string(request->channel()));
    return grpc::Status::OK;
}

grpc::Status SimControlService::SetTtlInputs(grpc::ServerContext *context, const v1::TtlInputsRequest *request,
                                             v1::SimReply *reply) {
    if (grpc::Status admitted = cards_.admit_control(*context); !admitted.ok()) return admitted;
    const std::string what = "card " + std::to_string(request->card()) + " port " + std::to_string(request->port());
    // Checked before the cast to uint8_t below, which would drop the high bits: 0x100 would arrive
    // as 0 and set all eight lines low.
    if (request->levels() > 0xff) {
        reply->set_error_number(EINVAL);
        reply->set_message(what + ": levels " + std::to_string(request->levels()) + " do not fit eight lines");
        return grpc::Status::OK;
    }
    answer(sim_.set_ttl_inputs(request->card(), request->port(), static_cast<uint8_t>(request->levels())), *reply,
           what);
    return grpc::Status::OK;
}

grpc::Status SimControlService::ApplySettings(grpc::ServerContext *context, const v1::SettingsRequest *request,
                                              v1::SimReply *reply) {
    if (grpc::Status admitted = cards_.admit_control(*context); !admitted.ok()) return admitted;
    // Powering up afresh under a client would pull its card's state away;
    // the next client to connect alone reads the new card table.
    char message[512];
    int result = 0;
    int error = 0;
    // The callback runs only if the service is idle, and its outcome leaves through the captured
    // variables.
    const bool idle = cards_.run_while_idle([&] {
        result = sim_.apply_settings(request->settings().c_str(), message, sizeof message);
        // Saved inside the callback, since the work that ends run_while_idle() could overwrite
        // errno.
        error = errno;
    });
    // Tested before result: when the callback did not run, result is still 0 and would pass for
    // success.
    if (!idle) {
        reply->set_error_number(EBUSY);
        reply->set_message("settings power every card up afresh: not while clients are connected");
    } else if (result != 0) {
        reply->set_error_number(error);
        reply->set_message(message);
    } else {
        log_line("simulator settings applied: every card powered up afresh");
    }
    return grpc::Status::OK;
}

grpc::Status SimControlService::FailRequests(grpc::ServerContext *, const v1::FailRequestsRequest *request,
                                             v1::SimReply *reply) {
    // Zero is let through because it has a meaning of its own below; only negative numbers are
    // refused.
    if (request->error_number() < 0) {
        reply->set_error_number(EINVAL);
        reply->set_message("error_number " + std::to_string(request->error_number()) + " is no errno");
        return grpc::Status::OK;
    }
    dq76180b_sim_failure failure{};
    sim_.failure_init(&failure);
    // Zero keeps the error that failure_init() put in the structure. Any other number replaces it,
    // so a request with 5 injects error 5.
    if (request->error_number() != 0) failure.error = request->error_number();
    answer(sim_.inject(&failure), *reply, "failing every request");
    // answer() has left the number at 0 only if the injection succeeded, so a refused one is not
    // logged as active.
    if (reply->error_number() == 0) log_line("simulator: every driver request fails from now on");
    return grpc::Status::OK;
}

grpc::Status SimControlService::ClearFailures(grpc::ServerContext *, const v1::ClearFailuresRequest *,
                                              v1::SimReply *) {
    // The control returns no result, so there is nothing to pass to answer() and the reply stays
    // empty.
    sim_.clear_failures();
    log_line("simulator: driver requests answer again");
    return grpc::Status::OK;
}

grpc::Status SimControlService::SetAdError(grpc::ServerContext *, const v1::AdErrorRequest *request,
                                           v1::SimReply *reply) {
    // The values go on as received, and a refusal comes back through answer() with the card and
    // channel named.
    answer(sim_.set_ad_error(request->card(), request->channel(), request->gain(), request->offset(),
                             request->noise()),
           *reply, "card " + std::to_string(request->card()) + " channel " + std::to_string(request->channel()));
    return grpc::Status::OK;
}

std::unique_ptr<SimControlService> make_sim_control(CardService &cards) {
    // Static because the service keeps a reference to the table, which must still exist after this
    // function returns.
    static SimFunctions functions;
    // One missing name is enough to return null, and ServiceServer::start() then registers no
    // simulator service. The handlers can therefore call every pointer without testing it.
    if (!find(functions.fire_interrupt, "dq76180b_sim_fire_interrupt") ||
        !find(functions.set_signal, "dq76180b_sim_set_signal") ||
        !find(functions.set_ttl_inputs, "dq76180b_sim_set_ttl_inputs") ||
        !find(functions.apply_settings, "dq76180b_sim_apply_settings") ||
        !find(functions.failure_init, "dq76180b_sim_failure_init") || !find(functions.inject, "dq76180b_sim_inject") ||
        !find(functions.clear_failures, "dq76180b_sim_clear_failures") ||
        !find(functions.set_ad_error, "dq76180b_sim_set_ad_error"))
        return nullptr;
    return std::make_unique<SimControlService>(cards, functions);
}

}  // namespace dq76180bd
