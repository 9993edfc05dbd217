// SPDX-License-Identifier: MIT
// The gRPC server around a CardService, on a Unix socket.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <grpcpp/grpcpp.h>

#include "card_service.h"
#include "sim_control.h"
#include "peer_listener.h"
#include "remote_access.h"

namespace dq76180bd {

class ServiceServer {
public:
    // Listens on the socket (made 0660, given to the card's group when it
    // exists), with health checking and reflection. False when it cannot.
    bool start(CardService &service, const std::string &socket_path);
    // The same, and on the network as `remote` declares, when it does.
    bool start(CardService &service, const std::string &socket_path, const RemoteConfig &remote);
    // Ends the streams and the calls (within two seconds), runs
    // `before_close` when given, then switches the cards' interrupts off.
    void stop(CardService &service, const std::function<void()> &before_close = {});

    // The network listener's port (0: none), as bound: for remote.listen's port 0.
    int remote_port() const { return remote_port_; }

private:
    bool listen_remote(const RemoteConfig &remote, grpc::ServerBuilder &builder, int &port);
    std::unique_ptr<SimControlService> sim_control_;  // on the simulator only
    PeerListener listener_;
    std::unique_ptr<RemoteAccess> remote_;
    int remote_port_ = 0;
    std::unique_ptr<grpc::Server> server_;
};

}  // namespace dq76180bd
