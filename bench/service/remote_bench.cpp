// SPDX-License-Identifier: MIT
// A call through the card service over TCP and TLS on 127.0.0.1 against
// the same call on the service's Unix socket, side by side in one run, in
// alternating rounds: TTL_IO_port_read, one request to the card. The
// service runs in this process on its simulated card; this process's
// library is its client. Certificates: remote_certificates.sh's, in
// DQ76180B_TEST_CERTIFICATES (bench/service/remote.sh makes them).
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "DQ76180B.h"
#include "dqsim.h"
#include "quiet_stdout.h"
#include "remote_test_config.h"

extern "C" bool dq76180bd_test_start_remote(const char *socket_path, const char *config_path, int *port);
extern "C" void dq76180bd_test_stop();

namespace {

constexpr int kRounds = 11;
constexpr int kCallsPerRound = 2000;

double now_ns() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) * 1e9 + static_cast<double>(ts.tv_nsec);
}

// Nanoseconds per call through `service`, or a negative number on a failure.
double round_through(const std::string &service) {
    setenv("DQ76180B_SERVICE", service.c_str(), 1);
    if (with_quiet_stdout([] { return DQ76180B_initial(); }) != 0) return -1;
    unsigned char value = 0;
    const double begin = now_ns();
    for (int i = 0; i < kCallsPerRound; ++i)
        if (DQ76180B_TTL_IO_port_read(0, 0, &value) != 0) return -1;
    const double per_call = (now_ns() - begin) / kCallsPerRound;
    return with_quiet_stdout([] { return DQ76180B_close(); }) == 0 ? per_call : -1;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main() {
    const char *certificates = std::getenv("DQ76180B_TEST_CERTIFICATES");
    if (certificates == nullptr) {
        std::fprintf(stderr, "remote_bench: DQ76180B_TEST_CERTIFICATES names no directory\n");
        return 1;
    }
    dqsim::reset();
    dqsim::set_logging(false);
    const std::string socket = "/tmp/dq76180bd-bench-" + std::to_string(getpid()) + ".sock";
    const std::string config = "/tmp/dq76180bd-bench-" + std::to_string(getpid()) + ".toml";
    const std::string token = dq76180b::test::write_remote_config(config, certificates);
    int port = 0;
    if (token.empty() || !dq76180bd_test_start_remote(socket.c_str(), config.c_str(), &port)) {
        std::fprintf(stderr, "remote_bench: the service did not start\n");
        return 1;
    }
    setenv("DQ76180B_TOKEN", token.c_str(), 1);
    setenv("DQ76180B_CA_FILE", (std::string(certificates) + "/ca.pem").c_str(), 1);
    const std::string sides[2] = {"unix:" + socket, "dq76180b://127.0.0.1:" + std::to_string(port)};
    std::vector<double> times[2];
    int status = 0;
    for (int round = 0; round < kRounds && status == 0; ++round)
        for (int side = 0; side < 2 && status == 0; ++side) {
            const double per_call = round_through(sides[side]);
            if (per_call < 0) status = 1;
            times[side].push_back(per_call);
        }
    dq76180bd_test_stop();
    unlink(socket.c_str());
    unlink(config.c_str());
    if (status != 0) {
        std::fprintf(stderr, "remote_bench: a call failed\n");
        return 1;
    }
    const double local = median(times[0]), remote = median(times[1]);
    std::printf("TTL_IO_port_read, median of %d rounds of %d calls each side:\n", kRounds, kCallsPerRound);
    std::printf("  Unix socket        %8.1f us/call\n", local / 1000);
    std::printf("  TCP+TLS, loopback  %8.1f us/call\n", remote / 1000);
    std::printf("  ratio TLS/Unix     %8.2f\n", remote / local);
    return 0;
}
