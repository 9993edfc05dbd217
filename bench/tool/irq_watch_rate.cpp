// SPDX-License-Identifier: MIT
// Interrupts per second through `dq76180b irq watch` against the library's
// own delivery, measured in one run on the simulator: the same number of
// interrupts fired back to back from TTL line 3, first into a callback that
// only counts, then into the command (writing JSON Lines to /dev/null).
// The two alternate for a number of rounds; the medians are printed.
// Usage: irq_watch_rate [EVENTS [ROUNDS]]
#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "DQ76180B.h"
#include "dq76180b_sim.h"
#include "tool.h"

namespace {

double now() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// The firing thread leaves SIGIO to an idle thread, as a program's main
// loop would take it.
void block_sigio() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGIO);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

bool signalled() {
    int on = 0;
    return dq76180b_sim_interrupts_signalled(0, &on) == 0 && on == 1;
}

void fire(int events) {
    for (int i = 0; i < events; ++i) dq76180b_sim_fire_interrupt(0, 3);
}

std::atomic<int> received{0};
void count(unsigned char) { received.fetch_add(1, std::memory_order_relaxed); }

double library_rate(int events) {
    dq76180b_sim_reset(nullptr);
    if (DQ76180B_initial() != 0) return 0;
    DQ76180B_IRQ_mask_set(0, 1u << 3);
    DQ76180B_IRQ_process_link(0, count);
    DQ76180B_IRQ_enable(0);
    received.store(0);
    const double start = now();
    fire(events);
    while (received.load() < events) usleep(50);
    const double seconds = now() - start;
    DQ76180B_IRQ_disable(0);
    DQ76180B_close();
    return events / seconds;
}

double tool_rate(int events) {
    dq76180b_sim_reset(nullptr);
    const std::string count_text = std::to_string(events);
    const char *argv[] = {"dq76180b",         "irq",    "watch", "--sources", "ttl0.3", "--count",
                          count_text.c_str(), "--json", "-o",    "/dev/null"};
    int status = -1;
    std::ostringstream out, err;
    double finished = 0;
    std::thread tool([&] {
        status = dq76180b::tool::run_tool(static_cast<int>(sizeof argv / sizeof argv[0]), argv, out, err);
        finished = now();
    });
    while (!signalled()) usleep(100);
    const double start = now();
    fire(events);
    tool.join();
    if (status != 0) std::fprintf(stderr, "irq watch failed: %s", err.str().c_str());
    return events / (finished - start);
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char **argv) {
    const int events = argc > 1 ? std::atoi(argv[1]) : 20000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    std::thread idle([] {
        for (;;) pause();
    });
    idle.detach();
    block_sigio();
    std::vector<double> library, tool;
    for (int round = 0; round < rounds; ++round) {
        library.push_back(library_rate(events));
        tool.push_back(tool_rate(events));
    }
    std::printf("interrupts fired back to back: %d, %d rounds, medians:\n", events, rounds);
    std::printf("library callback:   %9.0f events/s\n", median(library));
    std::printf("dq76180b irq watch: %9.0f events/s\n", median(tool));
    std::printf("irq watch / library: %.2f\n", median(tool) / median(library));
    return 0;
}
