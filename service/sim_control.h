// SPDX-License-Identifier: MIT
// The simulator's controls over gRPC (proto/dq76180b_sim.proto), offered
// only when the service runs on the simulator: its control functions are
// found in the process at run time, so the service never links the
// simulator and on a card the service is simply absent.
#pragma once

#include <memory>

#include "card_service.h"
#include "dq76180b_sim.grpc.pb.h"

namespace dq76180bd {

struct SimFunctions;

class SimControlService final : public dq76180b::v1::Simulator::Service {
public:
    SimControlService(CardService &cards, const SimFunctions &functions);

    grpc::Status Fire(grpc::ServerContext *context, const dq76180b::v1::FireRequest *request,
                      dq76180b::v1::SimReply *reply) override;
    grpc::Status SetSignal(grpc::ServerContext *context, const dq76180b::v1::SignalRequest *request,
                           dq76180b::v1::SimReply *reply) override;
    grpc::Status SetTtlInputs(grpc::ServerContext *context, const dq76180b::v1::TtlInputsRequest *request,
                              dq76180b::v1::SimReply *reply) override;
    grpc::Status ApplySettings(grpc::ServerContext *context, const dq76180b::v1::SettingsRequest *request,
                               dq76180b::v1::SimReply *reply) override;
    grpc::Status FailRequests(grpc::ServerContext *context, const dq76180b::v1::FailRequestsRequest *request,
                              dq76180b::v1::SimReply *reply) override;
    grpc::Status ClearFailures(grpc::ServerContext *context, const dq76180b::v1::ClearFailuresRequest *request,
                               dq76180b::v1::SimReply *reply) override;
    grpc::Status SetAdError(grpc::ServerContext *context, const dq76180b::v1::AdErrorRequest *request,
                            dq76180b::v1::SimReply *reply) override;

private:
    CardService &cards_;
    const SimFunctions &sim_;
};

// The service when the simulator is in this process, else null.
std::unique_ptr<SimControlService> make_sim_control(CardService &cards);

}  // namespace dq76180bd
