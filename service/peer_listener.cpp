// SPDX-License-Identifier: MIT
#include "peer_listener.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <grpcpp/server_posix.h>

#include "log.h"

namespace dq76180bd {
namespace {

// Accepts connections on a Unix socket, notes which process and user opened each one, and passes
// the descriptors to a gRPC server. listen() makes the socket and the wake pipe, start() runs the
// accept loop on a thread, and stop() ends that loop through the pipe, so they are called in that
// order. The loop fills a map keyed by descriptor, which peer_of() reads under the same mutex when
// a call names its connection.
std::string program_of(pid_t pid) {
    const std::string path = "/proc/" + std::to_string(pid) + "/comm";
    char name[32] = {};
    const int file = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0) return "?";
    const ssize_t length = read(file, name, sizeof name - 1);
    close(file);
    std::string program(name, length > 0 ? static_cast<std::size_t>(length) : 0);
    while (!program.empty() && program.back() == '\n') program.pop_back();
    // A process can set its own comm to any bytes, so control characters and non-ASCII become '?'.
    // Where char is signed, bytes from 0x80 up are negative and the first test catches them.
    for (char &c : program)
        if (c < 0x20 || c >= 0x7f) c = '?';
    return program.empty() ? "?" : program;
}

std::string user_of(uid_t uid) {
    passwd entry{};
    passwd *found = nullptr;
    char buffer[1024];
    // An unknown uid returns 0 with found still null. That, an error or a name over 32 characters
    // falls back to the digits, such as "1000".
    if (getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr && std::strlen(found->pw_name) <= 32)
        return found->pw_name;
    return std::to_string(uid);
}

}  // namespace

PeerListener::~PeerListener() {
    stop();
    if (listen_fd_ >= 0) close(listen_fd_);
}

bool PeerListener::listen(const std::string &socket_path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The copy below takes the terminating zero along, so with Linux's 108-byte sun_path the
    // longest path that fits has 107 characters.
    if (socket_path.size() >= sizeof address.sun_path) {
        errno = ENAMETOOLONG;
        return false;
    }
    std::memcpy(address.sun_path, socket_path.c_str(), socket_path.size() + 1);
    listen_fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listen_fd_ < 0) return false;
    // 0660 from the start: no moment in which others could connect.
    const mode_t old_mask = umask(0117);
    const int bound = bind(listen_fd_, reinterpret_cast<const sockaddr *>(&address), sizeof address);
    // The mask belongs to the whole process, so it is put back as soon as bind() has created the
    // socket file.
    umask(old_mask);
    if (bound != 0 || ::listen(listen_fd_, SOMAXCONN) != 0 || pipe2(wake_, O_CLOEXEC) != 0) {
        // close() may overwrite errno, and the caller is to see the failed step's.
        const int error = errno;
        close(listen_fd_);
        listen_fd_ = -1;
        errno = error;
        return false;
    }
    return true;
}

void PeerListener::start(grpc::Server *server) {
    thread_ = std::thread([this, server] { accept_loop(server); });
}

void PeerListener::stop() {
    if (wake_[1] >= 0) {
        const char stop = 0;
        if (write(wake_[1], &stop, 1) < 0) log_line("cannot wake the accept loop: %s", std::strerror(errno));
    }
    // The loop polls the pipe until it returns, so the ends are closed only after the join.
    // Setting them to -1 lets the destructor call stop() again without effect.
    if (thread_.joinable()) thread_.join();
    for (int &end : wake_) {
        if (end >= 0) close(end);
        end = -1;
    }
}

void PeerListener::accept_loop(grpc::Server *server) {
    pollfd watched[2] = {{listen_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    for (;;) {
        if (poll(watched, 2, -1) < 0) {
            if (errno == EINTR) continue;
            log_line("accepting connections failed: %s", std::strerror(errno));
            return;
        }
        // Checked before the accept, so a stop wins over connections still waiting.
        if (watched[1].revents != 0) return;
        const int connection = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (connection < 0) continue;  // gone before the accept, or out of descriptors for now
        ucred credentials{};
        socklen_t length = sizeof credentials;
        if (getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) {
            close(connection);
            continue;
        }
        Peer peer;
        peer.pid = static_cast<uint32_t>(credentials.pid);
        peer.uid = credentials.uid;
        peer.program = program_of(credentials.pid);
        peer.user = user_of(credentials.uid);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Stored before gRPC gets the descriptor, so that no call can arrive ahead of its
            // entry.
            peers_[connection] = peer;
        }
        // gRPC owns the descriptor from here on.
        grpc::AddInsecureChannelFromFd(server, connection);
    }
}

bool PeerListener::peer_of(const std::string &grpc_peer, Peer &peer) const {
    constexpr char kPrefix[] = "fd:";
    if (grpc_peer.compare(0, sizeof kPrefix - 1, kPrefix) != 0) return false;
    char *end = nullptr;
    const long fd = std::strtol(grpc_peer.c_str() + sizeof kPrefix - 1, &end, 10);
    // The whole rest must be digits: "fd:12" looks up 12, "fd:12x" is refused.
    if (end == nullptr || *end != '\0') return false;
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = peers_.find(static_cast<int>(fd));
    if (found == peers_.end()) return false;
    peer = found->second;
    return true;
}

}  // namespace dq76180bd
