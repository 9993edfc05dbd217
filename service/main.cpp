// SPDX-License-Identifier: MIT
// dq76180bd: holds the cards for every program on this machine and serves
// the library's calls and the cards' interrupts over gRPC on a Unix socket.
#include <cerrno>
#include <csignal>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <CLI/CLI.hpp>

#include "DQ76180B.h"
#include "card_service.h"
#include "config.h"
#include "metrics_endpoint.h"
#include "publish_jobs.h"
#include "safe_state.h"
#include "server.h"
#include "log.h"

namespace dq76180bd {
namespace {

constexpr char kDefaultSocket[] = "/run/dq76180b/dq76180bd.sock";
constexpr char kDefaultConfig[] = "/etc/dq76180b/service.toml";

// True when something accepts connections on the socket.
bool served(const std::string &path) {
    const int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (probe < 0) return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    const bool connected = connect(probe, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    close(probe);
    return connected;
}

// The socket's place: a leftover socket of a service that died goes, a
// running service or any other file refuses the start.
bool prepare_socket_path(const std::string &path, std::string &why) {
    if (path.size() >= sizeof(sockaddr_un{}.sun_path)) {
        why = "socket path " + path + " is longer than a Unix socket address allows";
        return false;
    }
    if (path == kDefaultSocket && mkdir("/run/dq76180b", 0755) != 0 && errno != EEXIST) {
        why = std::string("cannot make /run/dq76180b: ") + std::strerror(errno);
        return false;
    }
    struct stat existing {};
    if (lstat(path.c_str(), &existing) != 0) return true;
    if (!S_ISSOCK(existing.st_mode)) {
        why = path + " exists and is not a socket";
        return false;
    }
    if (served(path)) {
        why = "another dq76180bd already serves " + path;
        return false;
    }
    if (unlink(path.c_str()) != 0) {
        why = "cannot remove the old socket " + path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

bool start_metrics(CardService &service, const MetricsConfig &config, MetricsEndpoint &metrics) {
    std::string why;
    if (!metrics.start(service, config, why)) {
        log_line("not started: %s", why.c_str());
        return false;
    }
    log_line("metrics on %s, cards read every %lld ms", metrics.url().c_str(),
             static_cast<long long>(config.interval.count()));
    return true;
}

int serve(const std::string &socket_path, std::size_t queue_limit, const ServiceConfig &config) {
    std::string why;
    if (!prepare_socket_path(socket_path, why)) {
        log_line("not started: %s", why.c_str());
        return 1;
    }
    CardService service(queue_limit);
    const int started = service.start_cards();
    if (started == DQ76180B_ERR_OPEN_DEVICE) {
        if (errno == EBUSY)
            log_line("not started: /dev/DQ76180B is held by another program or another dq76180bd");
        else
            log_line("not started: cannot open /dev/DQ76180B: %s", std::strerror(errno));
        return 1;
    }
    if (started == DQ76180B_ERR_NO_CARD) log_line("the driver reports no card");
    PublishJobs jobs;
    service.set_job_status([&jobs](dq76180b::v1::ServiceStatus &status) { jobs.describe(status); });
    ServiceServer server;
    if (!server.start(service, socket_path, config.remote)) {
        log_line("not started: cannot listen on %s", socket_path.c_str());
        service.close_card();
        return 1;
    }
    log_line("serving on %s", socket_path.c_str());
    MetricsEndpoint metrics;
    if (config.metrics && !start_metrics(service, *config.metrics, metrics)) {
        server.stop(service);
        unlink(socket_path.c_str());
        return 1;
    }
    jobs.start(service, config.publish);

    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGHUP);
    int signal_number = 0;
    while (sigwait(&stop_signals, &signal_number) != 0) {
    }
    log_line("stopping on %s", strsignal(signal_number));
    metrics.stop();
    // The jobs are sessions on the cards: they end before the cards close.
    jobs.stop();
    server.stop(service, [&config] { apply_safe_state(config.safe_state); });
    unlink(socket_path.c_str());
    log_line("stopped");
    return 0;
}

}  // namespace
}  // namespace dq76180bd

int main(int argc, char **argv) {
    // Blocked before any thread starts, so that every thread inherits it and
    // only the wait in serve() takes them. SIGIO stays open for the library.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    CLI::App app{"dq76180bd: the DQ76180B card service", "dq76180bd"};
    std::string socket_path = dq76180bd::kDefaultSocket;
    app.add_option("--socket", socket_path, "the Unix socket to serve on")->capture_default_str();
    std::size_t queue_limit = 1024;
    app.add_option("--queue-limit", queue_limit, "interrupts that wait for one client and card at most")
        ->check(CLI::Range(std::size_t{1}, std::size_t{1} << 20))
        ->capture_default_str();
    app.set_version_flag("--version", std::string("dq76180bd ") + DQ76180B_version());
    std::string config_path;
    app.add_option("--config", config_path,
                   std::string("the configuration file (default ") + dq76180bd::kDefaultConfig + " when it exists)");
    CLI11_PARSE(app, argc, argv);

    // A file named on the command line must be there; the default one may
    // be missing.
    dq76180bd::ServiceConfig config;
    if (config_path.empty() && access(dq76180bd::kDefaultConfig, F_OK) == 0) config_path = dq76180bd::kDefaultConfig;
    if (!config_path.empty()) {
        std::vector<std::string> errors;
        if (!dq76180bd::load_config(config_path, config, errors)) {
            for (const auto &error : errors) dq76180bd::log_line("%s", error.c_str());
            dq76180bd::log_line("not started: %s has %zu error(s)", config_path.c_str(), errors.size());
            return 1;
        }
    }
    // The command line wins over the file.
    if (app.count("--socket") == 0 && config.socket) socket_path = *config.socket;
    if (app.count("--queue-limit") == 0 && config.queue_limit) queue_limit = *config.queue_limit;
    return dq76180bd::serve(socket_path, queue_limit, config);
}
