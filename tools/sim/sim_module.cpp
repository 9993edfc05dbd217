// SPDX-License-Identifier: MIT
// The entry points of the simulator control module (sim_module.h): one
// call of proto/dq76180b_sim.proto's Simulator service per control.
#include "sim_module.h"

#include <chrono>
#include <exception>

#include <grpcpp/grpcpp.h>

#include "dq76180b_sim.grpc.pb.h"

// Carries one simulator control to the service over gRPC and reports what became of it. The
// exported function sets up the channel, the deadline and the reply, a helper picks the call that
// fits the control's kind, and the resulting status decides between a control that was not
// delivered and one that the simulator answered. Each control has its own channel and context.
#define DQ76180B_MODULE_EXPORT __attribute__((visibility("default")))

namespace {

namespace v1 = dq76180b::v1;
using dq76180b::tool::SimControl;
using dq76180b::tool::SimOutcome;

// As long as the library waits for a service that does not answer.
constexpr auto kDeadline = std::chrono::seconds(10);

// Copies just the fields that the control's kind uses and ignores the rest. Each path makes at
// most one call, as a ClientContext must not serve a second one.
grpc::Status send(v1::Simulator::Stub &stub, grpc::ClientContext &context, const SimControl &control,
                  v1::SimReply &reply) {
    switch (control.kind) {
    case SimControl::kFire: {
        v1::FireRequest request;
        request.set_card(control.card);
        request.set_source(control.number);
        return stub.Fire(&context, request, &reply);
    }
    case SimControl::kSignal: {
        v1::SignalRequest request;
        request.set_card(control.card);
        request.set_channel(control.number);
        // The number goes out unconverted: 1, a sine in SimControl, is sent as enum value 1, so
        // both numberings must stay the same.
        request.set_waveform(static_cast<v1::Waveform>(control.waveform));
        request.set_amplitude(control.amplitude);
        request.set_offset(control.offset);
        request.set_frequency(control.frequency);
        request.set_phase(control.phase);
        return stub.SetSignal(&context, request, &reply);
    }
    case SimControl::kTtlInputs: {
        v1::TtlInputsRequest request;
        request.set_card(control.card);
        request.set_port(control.number);
        request.set_levels(control.levels);
        return stub.SetTtlInputs(&context, request, &reply);
    }
    case SimControl::kSettings: {
        v1::SettingsRequest request;
        // The settings text is passed on unparsed, and no card number goes with it.
        request.set_settings(control.settings);
        return stub.ApplySettings(&context, request, &reply);
    }
    case SimControl::kAdError: {
        v1::AdErrorRequest request;
        request.set_card(control.card);
        request.set_channel(control.number);
        // All three values are sent each time: a control that sets only `noise` also sends
        // SimControl's defaults, gain 1 and offset 0.
        request.set_gain(control.gain);
        request.set_offset(control.offset);
        request.set_noise(control.noise);
        return stub.SetAdError(&context, request, &reply);
    }
    }
    // Reached only when `kind` holds a value outside the enum; no call has been made then.
    return grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, "no such control");
}

}  // namespace

extern "C" DQ76180B_MODULE_EXPORT const char *dq76180b_sim_module_version() {
    return DQ76180B_SIM_MODULE_VERSION;
}

extern "C" DQ76180B_MODULE_EXPORT SimOutcome dq76180b_sim_module_control(const char *target,
                                                                        const SimControl &control) {
    // Starts as not reached with error number 0, so the failure paths need to set only the
    // message.
    SimOutcome outcome;
    try {
        const auto channel = grpc::CreateChannel(target, grpc::InsecureChannelCredentials());
        const auto stub = v1::Simulator::NewStub(channel);
        grpc::ClientContext context;
        context.set_deadline(std::chrono::system_clock::now() + kDeadline);
        v1::SimReply reply;
        const grpc::Status status = send(*stub, context, control, reply);
        // gRPC servers answer UNIMPLEMENTED for a service they do not offer. This test must
        // precede the general one, which would also match and give the vaguer message.
        if (status.error_code() == grpc::StatusCode::UNIMPLEMENTED) {
            outcome.message = "the service does not run on the simulator: there is nothing to control";
        } else if (!status.ok()) {
            outcome.message = "the service did not answer: " + status.error_message();
        } else {
            // Reached means that the simulator answered, not that it obeyed: a reply with error
            // number 22 still sets `reached`, and the caller must look at `error_number` too.
            outcome.reached = true;
            outcome.error_number = reply.error_number();
            outcome.message = reply.message();
        }
    } catch (const std::exception &e) {
        // Exceptions stay on this side of the module's edge.
        outcome.message = e.what();
    }
    return outcome;
}
