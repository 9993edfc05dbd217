// SPDX-License-Identifier: MIT
#include "metrics_endpoint.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include <microhttpd.h>

#include "log.h"

namespace dq76180bd {
namespace {

// Serves the collector's text at /metrics through libmicrohttpd, over HTTPS when a certificate is
// configured. start() loads the key files, has the collector read its first round and only then
// opens the port. Requests arrive on the library's own thread in answer(), which renders the
// current values and passes them to send(). answer() holds a bare pointer to the collector, so
// stop() ends the server before the collector.
constexpr char kContentType[] = "text/plain; version=0.0.4; charset=utf-8";
constexpr unsigned kConnectionLimit = 32;
constexpr unsigned kConnectionTimeoutSeconds = 10;

bool read_file(const std::string &path, std::string &text, std::string &why) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        why = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    text.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    return true;
}

void log_server(void *, const char *format, va_list arguments) {
    char line[512];
    std::vsnprintf(line, sizeof line, format, arguments);
    // The library's messages may end in a line break, and log_line() adds its own; without the
    // trimming the log would get empty lines.
    std::size_t length = std::strlen(line);
    while (length > 0 && (line[length - 1] == '\n' || line[length - 1] == '\r')) line[--length] = '\0';
    // Passed as an argument, not as the format, so a percent sign in the message is printed as it
    // is.
    log_line("metrics: %s", line);
}

MHD_Result send(MHD_Connection *connection, unsigned status, const std::string &body, const char *type) {
    // The library copies the body, because the caller's string is gone before the response has
    // been sent.
    MHD_Response *response =
        MHD_create_response_from_buffer(body.size(), const_cast<char *>(body.data()), MHD_RESPMEM_MUST_COPY);
    // MHD_NO makes the library close the connection.
    if (response == nullptr) return MHD_NO;
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, type);
    if (status == MHD_HTTP_METHOD_NOT_ALLOWED) MHD_add_response_header(response, MHD_HTTP_HEADER_ALLOW, "GET, HEAD");
    const MHD_Result queued = MHD_queue_response(connection, status, response);
    // Gives up this function's reference. A queued response keeps its own until it is sent, and
    // one that could not be queued is freed here.
    MHD_destroy_response(response);
    return queued;
}

MHD_Result answer(void *collector, MHD_Connection *connection, const char *url, const char *method, const char *,
                  const char *, size_t *, void **) {
    // HEAD takes the same path as GET; the library sends the headers and leaves the body out.
    if (std::strcmp(method, MHD_HTTP_METHOD_GET) != 0 && std::strcmp(method, MHD_HTTP_METHOD_HEAD) != 0)
        return send(connection, MHD_HTTP_METHOD_NOT_ALLOWED, "only GET and HEAD\n", "text/plain; charset=utf-8");
    if (std::strcmp(url, "/metrics") != 0)
        return send(connection, MHD_HTTP_NOT_FOUND, "the values are at /metrics\n", "text/plain; charset=utf-8");
    const auto &values = *static_cast<const MetricsCollector *>(collector);
    return send(connection, MHD_HTTP_OK, values.render(MetricsCollector::Clock::now()), kContentType);
}

}  // namespace

MetricsEndpoint::~MetricsEndpoint() {
    stop();
}

bool MetricsEndpoint::start(CardService &service, const MetricsConfig &config, std::string &why) {
    // The certificate alone decides on HTTPS; the private key is then read as well, and failing to
    // open either file ends the start before anything runs.
    const bool tls = !config.certificate.empty();
    if (tls && (!read_file(config.certificate, certificate_, why) || !read_file(config.private_key, private_key_, why)))
        return false;
    if (tls && MHD_is_feature_supported(MHD_FEATURE_TLS) != MHD_YES) {
        why = "this libmicrohttpd serves no HTTPS";
        return false;
    }
    const bool ipv6 = config.host.find(':') != std::string::npos;
    sockaddr_storage address{};
    if (ipv6) {
        auto &in6 = reinterpret_cast<sockaddr_in6 &>(address);
        in6.sin6_family = AF_INET6;
        in6.sin6_port = htons(config.port);
        inet_pton(AF_INET6, config.host.c_str(), &in6.sin6_addr);
    } else {
        auto &in4 = reinterpret_cast<sockaddr_in &>(address);
        in4.sin_family = AF_INET;
        in4.sin_port = htons(config.port);
        inet_pton(AF_INET, config.host.c_str(), &in4.sin_addr);
    }

    collector_ = std::make_unique<MetricsCollector>(service, config);
    collector_->start();

    std::vector<MHD_OptionItem> options = {
        // First, so that every message goes to the service's log.
        {MHD_OPTION_EXTERNAL_LOGGER, reinterpret_cast<intptr_t>(&log_server), nullptr},
        {MHD_OPTION_SOCK_ADDR, 0, &address},
        {MHD_OPTION_CONNECTION_LIMIT, kConnectionLimit, nullptr},
        {MHD_OPTION_CONNECTION_TIMEOUT, kConnectionTimeoutSeconds, nullptr},
    };
    if (tls) {
        // These pointers refer to the members' text, so certificate_ and private_key_ must stay
        // unchanged while the server runs.
        options.push_back({MHD_OPTION_HTTPS_MEM_CERT, 0, const_cast<char *>(certificate_.c_str())});
        options.push_back({MHD_OPTION_HTTPS_MEM_KEY, 0, const_cast<char *>(private_key_.c_str())});
    }
    // Ends the array and must stay behind the HTTPS entries. The MHD_OPTION_END in the call below
    // ends the argument list instead.
    options.push_back({MHD_OPTION_END, 0, nullptr});
    unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_ERROR_LOG;
    if (ipv6) flags |= MHD_USE_IPv6;
    if (tls) flags |= MHD_USE_TLS;
    daemon_ = MHD_start_daemon(flags, config.port, nullptr, nullptr, &answer, collector_.get(), MHD_OPTION_ARRAY,
                               options.data(), MHD_OPTION_END);
    // The collector's thread is already running at this point and has to be stopped before start()
    // reports failure.
    if (daemon_ == nullptr) {
        why = "cannot serve metrics on " + std::string(ipv6 ? "[" + config.host + "]" : config.host) + ":" +
              std::to_string(config.port);
        collector_->stop();
        collector_.reset();
        return false;
    }
    // With port 0 the system picks the port, so the real one is asked for; the configured number
    // is the fallback.
    const MHD_DaemonInfo *bound = MHD_get_daemon_info(daemon_, MHD_DAEMON_INFO_BIND_PORT);
    const unsigned port = bound != nullptr ? bound->port : config.port;
    url_ = std::string(tls ? "https://" : "http://") + (ipv6 ? "[" + config.host + "]" : config.host) + ":" +
           std::to_string(port) + "/metrics";
    return true;
}

// Stopping the daemon first means that no request is still rendering when the collector goes. The
// null checks let the destructor call this again after an explicit stop.
void MetricsEndpoint::stop() {
    if (daemon_ != nullptr) {
        MHD_stop_daemon(daemon_);
        daemon_ = nullptr;
    }
    if (collector_) {
        collector_->stop();
        collector_.reset();
    }
    // The key leaves memory with the endpoint.
    std::fill(private_key_.begin(), private_key_.end(), '\0');
    private_key_.clear();
}

}  // namespace dq76180bd
