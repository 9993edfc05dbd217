// SPDX-License-Identifier: MIT
// The service's own accept loop: each connection's peer, as the kernel
// names it (SO_PEERCRED, /proc/PID/comm at connect time), is kept by the
// connection's descriptor before the connection goes to gRPC, so that a
// call can be tied to who made it rather than to what the client says.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include <grpcpp/grpcpp.h>

namespace dq76180bd {

struct Peer {
    uint32_t pid = 0;
    uint32_t uid = 0;
    std::string program;  // /proc/PID/comm when it connected
    std::string user;     // the uid's name, or the uid in digits
    // From the network: gRPC's peer ("ipv4:10.0.0.2:51234") and the
    // token's or certificate's name. Empty on the Unix socket.
    std::string address;
    std::string credential;
};

class PeerListener {
public:
    ~PeerListener();
    // Binds and listens on the socket (0660 from the start). False, errno
    // set, when it cannot.
    bool listen(const std::string &socket_path);
    // Accepts connections for the server until stop().
    void start(grpc::Server *server);
    void stop();
    // The peer of a call, by what ServerContext::peer() names ("fd:N");
    // false for a connection this listener did not accept.
    bool peer_of(const std::string &grpc_peer, Peer &peer) const;

private:
    void accept_loop(grpc::Server *server);

    int listen_fd_ = -1;
    int wake_[2] = {-1, -1};
    std::thread thread_;
    mutable std::mutex mutex_;
    std::map<int, Peer> peers_;  // by descriptor; a reused descriptor is a new peer
};

}  // namespace dq76180bd
