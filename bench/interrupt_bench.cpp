// Interrupt delivery against a bare signal-to-thread wake-up, measured in one
// run: the round trip from a fired source to the callback entered (p50 and
// p99), and the highest rate at which nothing is lost. Prints the ratios.
//
// Bare baseline: a process-directed signal whose handler posts a semaphore
// that a waiting thread takes. Library: a source of the simulated card fires,
// the driver signals, the library's handler queries the card and posts, the
// card's service thread calls the callback.
//
// Both signals are handled on an idle application thread (as on a GUI
// thread waiting in its event loop); the firing thread blocks them, and the
// waiting threads block them too, as the library's service threads do.
#include <benchmark/benchmark.h>
#include <pthread.h>
#include <semaphore.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "DQ76180B.h"
#include "sim_control.h"
#include "sim_irq.h"

namespace {

constexpr int kBareSignal = SIGUSR1;

uint64_t now_ns() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

void take(sem_t &semaphore) {
    while (sem_wait(&semaphore) != 0 && errno == EINTR) {
    }
}

void block_signals() {
    sigset_t both;
    sigemptyset(&both);
    sigaddset(&both, SIGIO);
    sigaddset(&both, kBareSignal);
    pthread_sigmask(SIG_BLOCK, &both, nullptr);
}

// What both sides report: when the receiving side was entered, and how often.
struct Receiver {
    std::atomic<uint64_t> entered_ns{0};
    std::atomic<uint64_t> count{0};
    sem_t entered;  // posted once per entry, for the round trip
};
Receiver bare;
Receiver library;

void receive(Receiver &receiver) {
    receiver.entered_ns.store(now_ns(), std::memory_order_relaxed);
    receiver.count.fetch_add(1, std::memory_order_relaxed);
    sem_post(&receiver.entered);
}

// The bare baseline: handler and waiting thread.
sem_t bare_semaphore;
void bare_handler(int) {
    const int saved = errno;
    sem_post(&bare_semaphore);
    errno = saved;
}
void *bare_waiter(void *) {
    block_signals();
    for (;;) {
        take(bare_semaphore);
        receive(bare);
    }
    return nullptr;
}

void library_callback(unsigned char) { receive(library); }

// The application thread that takes both signals.
void *idle_thread(void *) {
    for (;;) pause();
    return nullptr;
}

void fire_bare() { kill(getpid(), kBareSignal); }
void fire_library() { dqsim::fire_interrupt(0, 0); }

// One round trip per iteration; p50 and p99 in microseconds.
void round_trip(benchmark::State &state, Receiver &receiver, void (*fire)()) {
    std::vector<double> samples;
    samples.reserve(1 << 16);
    for (auto _ : state) {
        const uint64_t start = now_ns();
        fire();
        take(receiver.entered);
        const double seconds = static_cast<double>(receiver.entered_ns.load() - start) * 1e-9;
        samples.push_back(seconds * 1e6);
        state.SetIterationTime(seconds);
    }
    std::sort(samples.begin(), samples.end());
    state.counters["p50_us"] = samples[samples.size() / 2];
    state.counters["p99_us"] = samples[samples.size() * 99 / 100];
}

void BM_bare_round_trip(benchmark::State &state) { round_trip(state, bare, fire_bare); }
void BM_library_round_trip(benchmark::State &state) { round_trip(state, library, fire_library); }

// Fires at the given rate for a fixed time, waits for what is still under
// way, and counts what never arrived.
void rate(benchmark::State &state, Receiver &receiver, void (*fire)()) {
    const uint64_t per_second = static_cast<uint64_t>(state.range(0));
    const uint64_t interval = 1000000000u / per_second;
    const uint64_t fired = per_second / 5;  // 200 ms of interrupts
    uint64_t lost = 0;
    double achieved = 0;
    for (auto _ : state) {
        while (sem_trywait(&receiver.entered) == 0) {
        }
        const uint64_t before = receiver.count.load();
        const uint64_t start = now_ns();
        uint64_t next = start;
        for (uint64_t i = 0; i < fired; ++i) {
            while (now_ns() < next) {
            }
            fire();
            next += interval;
        }
        // The firing itself may not keep the pace asked for.
        achieved = static_cast<double>(fired) * 1e9 / static_cast<double>(now_ns() - start);
        const uint64_t until = now_ns() + 1000000000u;
        while (receiver.count.load() - before < fired && now_ns() < until) usleep(100);
        usleep(20000);  // anything more would be an extra delivery
        lost = fired - std::min(fired, receiver.count.load() - before);
        if (receiver.count.load() - before > fired) state.SkipWithError("more deliveries than interrupts");
    }
    state.counters["fired"] = static_cast<double>(fired);
    state.counters["per_s"] = achieved;
    state.counters["lost"] = static_cast<double>(lost);
}

void BM_bare_rate(benchmark::State &state) { rate(state, bare, fire_bare); }
void BM_library_rate(benchmark::State &state) { rate(state, library, fire_library); }

const std::vector<int64_t> kRates = {10000, 25000, 50000, 100000, 200000, 400000};

// Interleaved so that both sides see the same machine state.
BENCHMARK(BM_bare_round_trip)->UseManualTime()->Iterations(20000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_library_round_trip)->UseManualTime()->Iterations(20000)->Unit(benchmark::kMicrosecond);
void register_rates() {
    for (int64_t per_second : kRates) {
        benchmark::RegisterBenchmark("BM_bare_rate", BM_bare_rate)->Arg(per_second)->Iterations(1);
        benchmark::RegisterBenchmark("BM_library_rate", BM_library_rate)->Arg(per_second)->Iterations(1);
    }
}

// Keeps the counters of every run and prints library/bare comparisons.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            const std::string name = run.run_name.function_name;
            const auto counter = [&](const char *key) {
                const auto found = run.counters.find(key);
                return found == run.counters.end() ? -1.0 : static_cast<double>(found->second);
            };
            if (name.find("round_trip") != std::string::npos) {
                round_trips_[name] = {counter("p50_us"), counter("p99_us")};
            } else if (counter("lost") == 0) {
                best_rate_[name] = std::max(best_rate_[name], static_cast<long long>(counter("per_s")));
            } else {
                best_rate_.emplace(name, 0);
            }
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        const auto &bare_trip = round_trips_["BM_bare_round_trip"];
        const auto &library_trip = round_trips_["BM_library_round_trip"];
        std::printf("\ninterrupt round trip, fired to callback entered (same run):\n");
        std::printf("  bare     p50 %7.2f us   p99 %7.2f us\n", bare_trip.first, bare_trip.second);
        std::printf("  library  p50 %7.2f us   p99 %7.2f us\n", library_trip.first, library_trip.second);
        if (bare_trip.first > 0 && bare_trip.second > 0)
            std::printf("  library / bare: p50 %.2f, p99 %.2f (target p99 <= 1.50)\n", library_trip.first / bare_trip.first,
                        library_trip.second / bare_trip.second);
        std::printf("highest rate reached that lost nothing (interrupts per second, one card):\n");
        std::printf("  bare     %lld\n", static_cast<long long>(best_rate_["BM_bare_rate"]));
        std::printf("  library  %lld (target >= 50000)\n", static_cast<long long>(best_rate_["BM_library_rate"]));
    }

private:
    std::map<std::string, std::pair<double, double>> round_trips_;
    std::map<std::string, long long> best_rate_;
};

}  // namespace

int main(int argc, char **argv) {
    sem_init(&bare.entered, 0, 0);
    sem_init(&library.entered, 0, 0);
    sem_init(&bare_semaphore, 0, 0);
    dqsim::reset();
    dqsim::set_logging(false);
    if (DQ76180B_initial() != 0) return 1;

    struct sigaction action {};
    action.sa_handler = bare_handler;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(kBareSignal, &action, nullptr);
    pthread_t thread;
    pthread_create(&thread, nullptr, idle_thread, nullptr);  // takes both signals
    block_signals();                                          // from here on, the firing thread
    pthread_create(&thread, nullptr, bare_waiter, nullptr);
    if (DQ76180B_IRQ_mask_set(0, 0x03ff) != 0 || DQ76180B_IRQ_process_link(0, library_callback) != 0 ||
        DQ76180B_IRQ_enable(0) != 0)
        return 1;

    benchmark::Initialize(&argc, argv);
    register_rates();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return DQ76180B_close();
}
