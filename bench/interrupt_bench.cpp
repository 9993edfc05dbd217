// SPDX-License-Identifier: MIT
// Interrupt delivery against a bare baseline, measured in one run: the round
// trip from a fired source to the callback entered (p50 and p99), and
// sustained delivery (N interrupts fired back to back, the time until the
// N-th callback) on 1 and on 16 cards.
//
// Library: a source of a simulated card fires, the driver signals, the
// library's handler queries the cards and posts, the card's service thread
// enters the callback. Bare: a queued real-time signal (sigqueue) carries
// the card, its handler posts that card's semaphore, and a waiting thread
// enters the callback. Both fire through the same simulator call (the bare
// side fires a masked source, which the card only looks at), so firing
// costs the same.
//
// Both signals are handled on an idle application thread, as on a GUI
// thread waiting in its event loop; the firing thread and the waiting
// threads block them, as the library's service threads block SIGIO.
#include <benchmark/benchmark.h>
#include <pthread.h>
#include <sched.h>
#include <semaphore.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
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
#include "quiet_stdout.h"
#include "dqsim.h"

extern "C" int __sigaction(int, const struct sigaction *, struct sigaction *);

namespace {

constexpr int kCards = 16;
constexpr unsigned kFiredSource = 0;                    // TTL line 0
constexpr unsigned kMaskedSource = dqsim::kSourceTc1;   // never unmasked
constexpr unsigned short kMask = 0x03ff & ~(1u << kMaskedSource);
constexpr int kRoundTrips = 20000;                      // of each side
constexpr int kSustained = 20000;                       // interrupts per sustained run
constexpr int kSustainedRounds = 5;

const int kBareSignal = SIGRTMIN;

uint64_t now_ns() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

void take(sem_t &semaphore) {
    while (sem_wait(&semaphore) != 0 && errno == EINTR) {
    }
}

void block_both_signals() {
    sigset_t both;
    sigemptyset(&both);
    sigaddset(&both, SIGIO);
    sigaddset(&both, kBareSignal);
    pthread_sigmask(SIG_BLOCK, &both, nullptr);
}

// What both sides report: when a callback was entered, and how many were.
struct Receiver {
    std::atomic<uint64_t> entered_ns{0};
    std::atomic<uint64_t> count{0};
    std::atomic<uint64_t> target{0};  // posts `done` when count reaches it
    sem_t entered;                    // posted once per callback (round trips)
    sem_t done;
};
Receiver bare;
Receiver library;
std::atomic<bool> post_each{true};  // round trips; sustained runs post only when done

void enter_callback(Receiver &receiver) {
    receiver.entered_ns.store(now_ns(), std::memory_order_relaxed);
    const uint64_t count = receiver.count.fetch_add(1, std::memory_order_relaxed) + 1;
    if (post_each.load(std::memory_order_relaxed)) sem_post(&receiver.entered);
    if (count == receiver.target.load(std::memory_order_relaxed)) sem_post(&receiver.done);
}

// The bare side: one semaphore and one waiting thread per card.
sem_t bare_semaphore[kCards];
void bare_handler(int, siginfo_t *info, void *) {
    const int saved = errno;
    sem_post(&bare_semaphore[info->si_value.sival_int]);
    errno = saved;
}
void *bare_waiter(void *card) {
    pthread_setname_np(pthread_self(), "bare waiter");
    block_both_signals();
    sem_t &semaphore = bare_semaphore[reinterpret_cast<intptr_t>(card)];
    for (;;) {
        take(semaphore);
        enter_callback(bare);
    }
    return nullptr;
}

void library_callback(unsigned char) { enter_callback(library); }

void *idle_thread(void *) {
    pthread_setname_np(pthread_self(), "signal handler");
    for (;;) pause();
    return nullptr;
}

void fire_bare(int card) {
    dqsim::fire_interrupt(static_cast<uint32_t>(card), kMaskedSource);
    const sigval value{card};
    // The queue of real-time signals is bounded: wait for the handler.
    while (sigqueue(getpid(), kBareSignal, value) != 0 && errno == EAGAIN) sched_yield();
}
void fire_library(int card) { dqsim::fire_interrupt(static_cast<uint32_t>(card), kFiredSource); }

double percentile(std::vector<double> &samples, int p) {
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() * static_cast<size_t>(p) / 100];
}

// One round trip of each side in turn, on card 0.
void BM_round_trips(benchmark::State &state) {
    std::vector<double> trips[2];
    for (auto &side : trips) side.reserve(kRoundTrips);
    post_each = true;
    for (auto _ : state) {
        for (int i = 0; i < 2 * kRoundTrips; ++i) {
            const bool bare_turn = i % 2 == 0;
            Receiver &receiver = bare_turn ? bare : library;
            const uint64_t start = now_ns();
            bare_turn ? fire_bare(0) : fire_library(0);
            take(receiver.entered);
            trips[bare_turn ? 0 : 1].push_back(static_cast<double>(receiver.entered_ns.load() - start) * 1e-3);
        }
    }
    state.counters["bare_p50"] = percentile(trips[0], 50);
    state.counters["bare_p99"] = percentile(trips[0], 99);
    state.counters["library_p50"] = percentile(trips[1], 50);
    state.counters["library_p99"] = percentile(trips[1], 99);
}

// kSustained interrupts fired back to back over the first `cards` cards;
// the time until the last callback.
void sustained(benchmark::State &state, Receiver &receiver, void (*fire)(int)) {
    const int cards = static_cast<int>(state.range(0));
    post_each = false;
    for (auto _ : state) {
        receiver.target = receiver.count.load() + kSustained;
        const uint64_t start = now_ns();
        for (int i = 0; i < kSustained; ++i) fire(i % cards);
        const uint64_t fired = now_ns();
        take(receiver.done);
        const double seconds = static_cast<double>(receiver.entered_ns.load() - start) * 1e-9;
        state.SetIterationTime(seconds);
        state.counters["per_s"] = kSustained / seconds;
        state.counters["firing_per_s"] = kSustained / (static_cast<double>(fired - start) * 1e-9);
    }
    post_each = true;
}
void BM_bare_sustained(benchmark::State &state) { sustained(state, bare, fire_bare); }
void BM_library_sustained(benchmark::State &state) { sustained(state, library, fire_library); }

void register_benchmarks() {
    benchmark::RegisterBenchmark("round_trips", BM_round_trips)->Iterations(1);
    for (int round = 0; round < kSustainedRounds; ++round)
        for (int cards : {1, kCards}) {
            benchmark::RegisterBenchmark("bare_sustained", BM_bare_sustained)->Arg(cards)->Iterations(1)->UseManualTime();
            benchmark::RegisterBenchmark("library_sustained", BM_library_sustained)
                ->Arg(cards)
                ->Iterations(1)
                ->UseManualTime();
        }
}

class Collector : public benchmark::BenchmarkReporter {
public:
    bool ReportContext(const Context &) override { return true; }
    void ReportRuns(const std::vector<Run> &runs) override {
        for (const Run &run : runs) {
            const std::string name = run.run_name.function_name;
            const auto counter = [&](const char *key) { return static_cast<double>(run.counters.at(key)); };
            if (name == "round_trips") {
                for (const char *key : {"bare_p50", "bare_p99", "library_p50", "library_p99"})
                    trips[key] = counter(key);
            } else {
                rates[name + "/" + run.run_name.args].push_back(counter("per_s"));
                firing[name + "/" + run.run_name.args].push_back(counter("firing_per_s"));
            }
        }
    }
    std::map<std::string, double> trips;
    std::map<std::string, std::vector<double>> rates, firing;
};

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

// The machine's cost of one system call (a bare ioctl on a memfd), beside
// which the figures read: CPU time per call, median of several runs.
double syscall_ns() {
    const int memfd = memfd_create("bare", MFD_CLOEXEC);
    std::vector<double> runs;
    for (int run = 0; run < 9; ++run) {
        timespec start, end;
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &start);
        for (int i = 0; i < 20000; ++i) ioctl(memfd, 0, nullptr);
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &end);
        runs.push_back(((end.tv_sec - start.tv_sec) * 1e9 + static_cast<double>(end.tv_nsec - start.tv_nsec)) / 20000);
    }
    close(memfd);
    return median(runs);
}

// What a filter (--benchmark_filter) left out shows as 0.
void print(Collector &runs) {
    std::printf("\nbare ioctl on a memfd (one system call): %.0f ns\n", syscall_ns());
    std::printf("\nround trip, fired to callback entered, %d of each side alternating:\n", kRoundTrips);
    std::printf("  bare     p50 %7.2f us   p99 %7.2f us\n", runs.trips["bare_p50"], runs.trips["bare_p99"]);
    std::printf("  library  p50 %7.2f us   p99 %7.2f us\n", runs.trips["library_p50"], runs.trips["library_p99"]);
    std::printf("  library / bare: p50 %.2f, p99 %.2f (target: p99 at most 1.3)\n",
                runs.trips["library_p50"] / runs.trips["bare_p50"], runs.trips["library_p99"] / runs.trips["bare_p99"]);
    std::printf("\nsustained delivery, %d interrupts fired back to back, until the last callback\n", kSustained);
    std::printf("(median of %d interleaved rounds; the firing alone in brackets):\n", kSustainedRounds);
    for (const int cards : {1, kCards}) {
        const std::string arg = std::to_string(cards);
        const double b = median(runs.rates["bare_sustained/" + arg]), l = median(runs.rates["library_sustained/" + arg]);
        std::printf("  %2d card%s  bare %8.0f/s [%8.0f]   library %8.0f/s [%8.0f]   library/bare %.2f\n", cards,
                    cards == 1 ? " " : "s", b, median(runs.firing["bare_sustained/" + arg]), l,
                    median(runs.firing["library_sustained/" + arg]), l / b);
    }
    std::printf("  (target: at least 100000 interrupts/s on one card)\n");
}

}  // namespace

int main(int argc, char **argv) {
    for (Receiver *receiver : {&bare, &library}) {
        sem_init(&receiver->entered, 0, 0);
        sem_init(&receiver->done, 0, 0);
    }
    std::vector<uint32_t> numbers;
    for (uint32_t card = 0; card < kCards; ++card) numbers.push_back(card);
    dqsim::reset(dqsim::cards(numbers));
    dqsim::set_logging(false);
    if (with_quiet_stdout(DQ76180B_initial) != 0) return 1;

    // Past the simulator's watch on handlers (sigaction): this one makes no
    // requests, and the library's side should not pay for a guard it does
    // not need.
    struct sigaction action {};
    action.sa_sigaction = bare_handler;
    action.sa_flags = SA_RESTART | SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    __sigaction(kBareSignal, &action, nullptr);
    pthread_t thread;
    pthread_create(&thread, nullptr, idle_thread, nullptr);  // takes both signals
    block_both_signals();                                    // from here on, the firing thread
    for (intptr_t card = 0; card < kCards; ++card) {
        sem_init(&bare_semaphore[card], 0, 0);
        pthread_create(&thread, nullptr, bare_waiter, reinterpret_cast<void *>(card));
        const auto number = static_cast<unsigned char>(card);
        if (DQ76180B_IRQ_mask_set(number, kMask) != 0 || DQ76180B_IRQ_process_link(number, library_callback) != 0 ||
            DQ76180B_IRQ_enable(number) != 0)
            return 1;
    }

    benchmark::Initialize(&argc, argv);
    register_benchmarks();
    Collector runs;
    benchmark::RunSpecifiedBenchmarks(&runs);
    print(runs);
    benchmark::Shutdown();
    return with_quiet_stdout(DQ76180B_close);
}
