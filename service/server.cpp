// SPDX-License-Identifier: MIT
#include "server.h"

#include <cerrno>
#include <chrono>
#include <cstring>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <grpcpp/ext/proto_server_reflection_plugin.h>
#include <grpcpp/health_check_service_interface.h>

#include "log.h"

namespace dq76180bd {
namespace {

// Brings the gRPC server up and down around one CardService. start() opens the local socket,
// builds the server with a network port when one is declared, then gives the service its peers and
// remote access before local connections are handed over. stop() takes the listener, the service
// and the server down in that order, runs the caller's last step and closes the card. gRPC keeps
// plain pointers to the registered services, so they must outlive the server.
constexpr char kSocketGroup[] = "dq76180b";

// Members of the card's group may connect; nobody else.
void give_socket_to_group(const std::string &path) {
    const group *card_group = getgrnam(kSocketGroup);
    if (card_group == nullptr) return;
    // The owner id -1 leaves the owner as it is. A failure is only logged, and the socket keeps
    // the group it has.
    if (chown(path.c_str(), static_cast<uid_t>(-1), card_group->gr_gid) != 0)
        log_line("cannot give %s to group %s: %s", path.c_str(), kSocketGroup, std::strerror(errno));
}

}  // namespace

bool ServiceServer::listen_remote(const RemoteConfig &remote, grpc::ServerBuilder &builder, int &port) {
    remote_ = std::make_unique<RemoteAccess>(remote);
    std::string why;
    const std::shared_ptr<grpc::ServerCredentials> credentials = remote_->credentials(why);
    if (!credentials) {
        log_line("cannot listen on %s: %s", remote.listen->c_str(), why.c_str());
        return false;
    }
    // gRPC writes the bound port through this pointer during BuildAndStart(), not here, so the
    // caller's int must live until then.
    builder.AddListeningPort(*remote.listen, credentials, &port);
    remote_->configure(builder);
    return true;
}

bool ServiceServer::start(CardService &service, const std::string &socket_path) {
    return start(service, socket_path, RemoteConfig{});
}

bool ServiceServer::start(CardService &service, const std::string &socket_path, const RemoteConfig &remote) {
    grpc::EnableDefaultHealthCheckService(true);
    grpc::reflection::InitProtoReflectionServerBuilderPlugin();
    // The service accepts the connections itself, to learn each peer from
    // the kernel, and hands them to gRPC.
    if (!listener_.listen(socket_path)) return false;
    grpc::ServerBuilder builder;
    int remote_port = 0;
    if (remote.listen && !listen_remote(remote, builder, remote_port)) return false;
    builder.RegisterService(&service);
    sim_control_ = make_sim_control(service);
    if (sim_control_) builder.RegisterService(sim_control_.get());
    server_ = builder.BuildAndStart();
    // A remote port still at 0 means that the network address was not bound, which counts as a
    // failed start even if a server object came back.
    if (!server_ || (remote.listen && remote_port == 0)) {
        if (remote.listen) log_line("cannot listen on %s", remote.listen->c_str());
        return false;
    }
    // The health service answers for the card's service by name too.
    if (auto *health = server_->GetHealthCheckService()) health->SetServingStatus("dq76180b.v1.Card", true);
    service.set_peers(&listener_);
    service.set_remote(remote_.get());
    remote_port_ = remote_port;
    if (remote_) log_remote_listener(remote_->config(), remote_port);
    listener_.start(server_.get());
    give_socket_to_group(socket_path);
    if (sim_control_) log_line("on the simulator: its controls are served too");
    return true;
}

void ServiceServer::stop(CardService &service, const std::function<void()> &before_close) {
    listener_.stop();
    service.stop();
    if (server_) {
        // Calls still running at the deadline are cancelled, and Wait() returns once the shutdown
        // is complete.
        server_->Shutdown(std::chrono::system_clock::now() + std::chrono::seconds(2));
        server_->Wait();
        server_.reset();
    }
    // This is the gap that apply_safe_state() needs: no client call runs any more, and the card is
    // not closed yet.
    if (before_close) before_close();
    service.close_card();
}

}  // namespace dq76180bd
