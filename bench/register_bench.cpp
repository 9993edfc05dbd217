// SPDX-License-Identifier: MIT
// What the library adds to a request, and what requests cost on the
// simulator.
//
// First table: each register primitive, and one function of each family,
// against the same requests made directly on the null driver, which does no
// work: the difference is the library's own. Second table: the same on the
// simulator (what a user's tests pay), with a bare ioctl on a memfd (one
// system call) beside it. The two sides of each comparison alternate in
// interleaved rounds in one run; a ratio is the median of the per-round
// ratios, with their quartiles. Times are CPU time per call.
//
// Under callgrind (bench/register_instructions.sh) it counts instructions
// instead: exact and repeatable where a shared machine's times are not.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>
#include <valgrind/callgrind.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "DQ76180B.h"
#include "null_driver.h"
#include "quiet_stdout.h"
#include "dqsim.h"

namespace {

using dq76180b::CardRecord;
namespace cmd = dq76180b::cmd;

constexpr int kRounds = 21;
constexpr double kRunSeconds = 0.01;  // each side of each round

struct Call {
    const char *name;
    void (*call)();
};

TC_Setup timer_setup{0, 1000, 0, 0, 1};

const Call kCalls[] = {
    {"WriteByte", [] { DQ76180B_WriteByte(0, 1, 2, 0x5a); }},
    {"WriteWord", [] { DQ76180B_WriteWord(0, 1, 2, 0x5a5a); }},
    {"ReadByte", [] { unsigned char v; DQ76180B_ReadByte(0, 1, 2, &v); }},
    {"ReadWord", [] { unsigned short v; DQ76180B_ReadWord(0, 1, 2, &v); }},
    {"AD_integral_all_read", [] { unsigned short v[24]; DQ76180B_AD_integral_all_read(0, v); }},
    {"TTL_IO_point_set", [] { DQ76180B_TTL_IO_point_set(0, 1, 3, 1); }},
    {"timer_set", [] { DQ76180B_timer_set(0, 0, &timer_setup); }},
    {"TC_read", [] { unsigned v; DQ76180B_TC_read(0, 0, 6, &v); }},
    {"IRQ_status_read", [] { unsigned short v; DQ76180B_IRQ_status_read(0, &v); }},
};
constexpr size_t kCallCount = sizeof kCalls / sizeof kCalls[0];

// The requests that one call of each function makes, as the null driver saw them.
struct Requests {
    null_driver::Request list[null_driver::kMaxCaptured];
    size_t count = 0;
};
Requests requests_of[kCallCount];

int bare_fd = -1;  // the descriptor the direct requests go to

void direct(const Requests &requests) {
    for (size_t i = 0; i < requests.count; ++i) {
        CardRecord record = requests.list[i].record;
        benchmark::DoNotOptimize(ioctl(bare_fd, requests.list[i].command, &record));
        benchmark::DoNotOptimize(record);
    }
}

// Per-call CPU time of every run, by name.
class Collector : public benchmark::BenchmarkReporter {
public:
    bool ReportContext(const Context &) override { return true; }
    void ReportRuns(const std::vector<Run> &runs) override {
        for (const Run &run : runs) times[run.run_name.function_name] = run.GetAdjustedCPUTime();
    }
    std::map<std::string, double> times;
};

std::string run_name(const std::string &side, const std::string &call, int round) {
    return side + "/" + call + "/" + std::to_string(round);
}

// Iterations that take about kRunSeconds for one call.
benchmark::IterationCount iterations_for(void (*work)()) {
    using clock = std::chrono::steady_clock;
    int calls = 0;
    const auto start = clock::now();
    while (clock::now() - start < std::chrono::milliseconds(5)) {
        work();
        ++calls;
    }
    const double seconds = std::chrono::duration<double>(clock::now() - start).count();
    return std::max<benchmark::IterationCount>(1, static_cast<benchmark::IterationCount>(kRunSeconds * calls / seconds));
}

// Registers the two sides of every call for every round, interleaved.
void register_rounds(const char *direct_side, bool with_syscall, int memfd) {
    for (size_t c = 0; c < kCallCount; ++c) {
        const benchmark::IterationCount n = iterations_for(kCalls[c].call);
        for (int round = 0; round < kRounds; ++round) {
            benchmark::RegisterBenchmark(run_name(direct_side, kCalls[c].name, round).c_str(),
                                         [c](benchmark::State &state) {
                                             for (auto _ : state) direct(requests_of[c]);
                                         })
                ->Iterations(n);
            benchmark::RegisterBenchmark(run_name("library", kCalls[c].name, round).c_str(),
                                         [c](benchmark::State &state) {
                                             for (auto _ : state) kCalls[c].call();
                                         })
                ->Iterations(n);
            if (!with_syscall || c != 0) continue;
            benchmark::RegisterBenchmark(run_name("syscall", "ioctl", round).c_str(), [memfd](benchmark::State &state) {
                CardRecord record = requests_of[0].list[0].record;
                for (auto _ : state) benchmark::DoNotOptimize(ioctl(memfd, cmd::kByteRead, &record));
            })->Iterations(n);
        }
    }
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Median and quartiles over the rounds of a per-round figure: a round that
// a busy machine disturbed moves the extremes, not the quartiles.
struct Spread {
    double median, low, high;
};
Spread spread(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return {values[n / 2], values[n / 4], values[(3 * n) / 4]};
}

std::vector<double> per_round(const Collector &runs, const std::string &a, const std::string &b, const char *call,
                              bool ratio) {
    std::vector<double> values;
    for (int round = 0; round < kRounds; ++round) {
        const double x = runs.times.at(run_name(a, call, round)), y = runs.times.at(run_name(b, call, round));
        values.push_back(ratio ? x / y : x - y);
    }
    return values;
}

double median_time(const Collector &runs, const std::string &side, const char *call) {
    std::vector<double> values;
    for (int round = 0; round < kRounds; ++round) values.push_back(runs.times.at(run_name(side, call, round)));
    return median(values);
}

// Each side of each call a fixed number of times between two dumps of the
// counts, labelled "driver side call times".
void count_instructions(const char *driver) {
    constexpr int kCountedCalls = 10000;
    const auto dump = [driver](const char *side, const char *call) {
        const std::string label = std::string(driver) + " " + side + " " + call + " " + std::to_string(kCountedCalls);
        CALLGRIND_DUMP_STATS_AT(label.c_str());
    };
    for (size_t c = 0; c < kCallCount; ++c) {
        CALLGRIND_ZERO_STATS;
        for (int i = 0; i < kCountedCalls; ++i) direct(requests_of[c]);
        dump("direct", kCalls[c].name);
        for (int i = 0; i < kCountedCalls; ++i) kCalls[c].call();
        dump("library", kCalls[c].name);
    }
}

void run_registered(Collector &runs) {
    benchmark::RunSpecifiedBenchmarks(&runs);
    benchmark::ClearRegisteredBenchmarks();
}

void print_null_table(const Collector &runs) {
    std::printf("\nlibrary over the null driver: %d interleaved rounds, CPU time per call\n", kRounds);
    std::printf("  %-22s %9s %9s %9s   %s\n", "function", "direct", "library", "added", "library/direct [quartiles]");
    for (const Call &call : kCalls) {
        const Spread ratio = spread(per_round(runs, "library", "null", call.name, true));
        const double added = median(per_round(runs, "library", "null", call.name, false));
        std::printf("  %-22s %7.1f ns %7.1f ns %+7.1f ns   %.3f [%.3f .. %.3f]\n", call.name,
                    median_time(runs, "null", call.name), median_time(runs, "library", call.name), added, ratio.median,
                    ratio.low, ratio.high);
    }
    std::printf("  (target: at most 5 ns added per primitive)\n");
}

void print_sim_table(const Collector &runs) {
    std::vector<double> syscall;
    for (int round = 0; round < kRounds; ++round) syscall.push_back(runs.times.at(run_name("syscall", "ioctl", round)));
    std::printf("\nthe same on the simulator: %d interleaved rounds, CPU time per call\n", kRounds);
    std::printf("  bare ioctl on a memfd (one system call): %.0f ns\n", median(syscall));
    std::printf("  %-22s %9s %9s   %-26s %s\n", "function", "requests", "library", "library/requests [quartiles]",
                "requests/ioctl [quartiles]");
    for (const Call &call : kCalls) {
        const Spread ratio = spread(per_round(runs, "library", "sim", call.name, true));
        std::vector<double> to_syscall;
        for (int round = 0; round < kRounds; ++round)
            to_syscall.push_back(runs.times.at(run_name("sim", call.name, round)) / syscall[round]);
        const Spread cost = spread(to_syscall);
        std::printf("  %-22s %7.0f ns %7.0f ns   %.3f [%.3f .. %.3f]       %.2f [%.2f .. %.2f]\n", call.name,
                    median_time(runs, "sim", call.name), median_time(runs, "library", call.name), ratio.median,
                    ratio.low, ratio.high, cost.median, cost.low, cost.high);
    }
    std::printf("  (target: a simulator request at most 1.3 x the bare ioctl)\n");
}

}  // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);

    // On the null driver: what each call sends, then both sides.
    null_driver::use(true);
    if (with_quiet_stdout(DQ76180B_initial) != 0) return 1;
    bare_fd = open("/dev/DQ76180B", O_RDWR);
    for (size_t c = 0; c < kCallCount; ++c) {
        null_driver::start_capture();
        kCalls[c].call();
        requests_of[c].count = null_driver::stop_capture(requests_of[c].list);
    }
    Collector null_runs;
    if (RUNNING_ON_VALGRIND) {
        count_instructions("null");
    } else {
        register_rounds("null", false, -1);
        run_registered(null_runs);
    }
    close(bare_fd);
    with_quiet_stdout(DQ76180B_close);
    null_driver::use(false);

    // On the simulator, with the same requests.
    dqsim::reset();
    dqsim::set_logging(false);
    if (with_quiet_stdout(DQ76180B_initial) != 0) return 1;
    bare_fd = open("/dev/DQ76180B", O_RDWR);
    const int memfd = memfd_create("bare", MFD_CLOEXEC);
    Collector sim_runs;
    if (RUNNING_ON_VALGRIND) {
        count_instructions("sim");
    } else {
        register_rounds("sim", true, memfd);
        run_registered(sim_runs);
    }
    close(memfd);
    close(bare_fd);

    if (!RUNNING_ON_VALGRIND) {
        print_null_table(null_runs);
        print_sim_table(sim_runs);
    }
    benchmark::Shutdown();
    return with_quiet_stdout(DQ76180B_close);
}
