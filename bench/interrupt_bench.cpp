// SPDX-License-Identifier: MIT
// Interrupt delivery against two references, measured in one run: the round
// trip from a fired source to the callback entered (p50 and p99), and
// sustained delivery (N interrupts fired back to back, the time until the
// N-th callback) on 1 and on 16 cards.
//
// Library: a source of a simulated card fires, the driver signals, the
// library's handler queries the cards and posts, the card's service thread
// enters the callback. Signal: a queued real-time signal that carries how
// many interrupts it stands for; its handler takes that many from the cards'
// pending counts and posts each card's semaphore as often, and a waiting
// thread per card enters the callback. The driver signals again only
// while interrupts remain unreported, so on many cards one run of the
// library's handler serves several interrupts: the signal side sends one
// signal per as many interrupts as the library's handler took per run just
// before on as many cards, and the table counts the wake-ups per interrupt
// of each side, so that both compare alike. Eventfd: a bare wake-up, a write
// to the card's eventfd that a thread waiting in epoll reads; the floor that
// any thread-to-thread delivery pays on the machine at hand. All three fire
// through the same simulator call (the references fire a masked source,
// which the card only looks at), so firing costs the same.
//
// Both signals are handled on an idle application thread, as on a GUI
// thread waiting in its event loop; the firing thread and the waiting
// threads block them, as the library's service threads block SIGIO.
#include <benchmark/benchmark.h>
#include <pthread.h>
#include <sched.h>
#include <semaphore.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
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

const int kSignal = SIGRTMIN;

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
    sigaddset(&both, kSignal);
    pthread_sigmask(SIG_BLOCK, &both, nullptr);
}

// What every side reports: when a callback was entered, how many were, and
// how many wake-ups (signal handler runs, eventfd reads) brought them.
struct Receiver {
    explicit Receiver(const char *side) : name(side) {}
    const char *name;
    std::atomic<uint64_t> entered_ns{0};
    std::atomic<uint64_t> count{0};
    std::atomic<uint64_t> wakeups{0};
    std::atomic<uint64_t> target{0};  // posts `done` when count reaches it
    sem_t entered;                    // posted once per callback (round trips)
    sem_t done;
};
enum Side { kEventfd, kSignalSide, kLibrary, kSides };
Receiver receivers[kSides] = {Receiver("eventfd + epoll"), Receiver("signal"), Receiver("library")};
std::atomic<bool> post_each{true};  // round trips; sustained runs post only when done

void enter_callback(Receiver &receiver) {
    receiver.entered_ns.store(now_ns(), std::memory_order_relaxed);
    const uint64_t count = receiver.count.fetch_add(1, std::memory_order_relaxed) + 1;
    if (post_each.load(std::memory_order_relaxed)) sem_post(&receiver.entered);
    if (count == receiver.target.load(std::memory_order_relaxed)) sem_post(&receiver.done);
}

// The signal side: a pending count, a semaphore and a waiting thread per card.
std::atomic<uint32_t> signal_pending[kCards];
sem_t signal_semaphore[kCards];
int signal_batch = 1;        // interrupts per signal
int fired_since_signal = 0;  // of the firing thread
// Takes as many pending interrupts as the signal carries, from the cards in
// turn; the firing thread counted them in before it sent the signal.
void signal_handler(int, siginfo_t *info, void *) {
    const int saved = errno;
    receivers[kSignalSide].wakeups.fetch_add(1, std::memory_order_relaxed);
    uint32_t carried = static_cast<uint32_t>(info->si_value.sival_int);
    for (int card = 0; card < kCards && carried > 0; ++card) {
        uint32_t pending = signal_pending[card].load(), taken = 0;
        do taken = std::min(pending, carried);
        while (taken > 0 && !signal_pending[card].compare_exchange_weak(pending, pending - taken));
        carried -= taken;
        for (; taken > 0; --taken) sem_post(&signal_semaphore[card]);
    }
    errno = saved;
}
void *signal_waiter(void *card) {
    pthread_setname_np(pthread_self(), "signal waiter");
    block_both_signals();
    sem_t &semaphore = signal_semaphore[reinterpret_cast<intptr_t>(card)];
    for (;;) {
        take(semaphore);
        enter_callback(receivers[kSignalSide]);
    }
    return nullptr;
}

// The eventfd side: an eventfd per card, read by a thread waiting in epoll;
// a read takes every write since the last one.
int card_eventfd[kCards];
void *eventfd_waiter(void *card) {
    pthread_setname_np(pthread_self(), "eventfd waiter");
    block_both_signals();
    const int fd = card_eventfd[reinterpret_cast<intptr_t>(card)];
    const int poll = epoll_create1(EPOLL_CLOEXEC);
    epoll_event event{};
    event.events = EPOLLIN;
    if (poll < 0 || epoll_ctl(poll, EPOLL_CTL_ADD, fd, &event) != 0) std::abort();
    for (;;) {
        if (epoll_wait(poll, &event, 1, -1) != 1) continue;
        uint64_t fired = 0;
        if (read(fd, &fired, sizeof fired) != sizeof fired) continue;
        receivers[kEventfd].wakeups.fetch_add(1, std::memory_order_relaxed);
        for (; fired > 0; --fired) enter_callback(receivers[kEventfd]);
    }
    return nullptr;
}

// The library's own SIGIO handler, run from one that counts its runs (the
// same atomic add the signal side's handler makes).
struct sigaction library_action;
void counting_sigio_handler(int number, siginfo_t *info, void *context) {
    receivers[kLibrary].wakeups.fetch_add(1, std::memory_order_relaxed);
    if (library_action.sa_flags & SA_SIGINFO)
        library_action.sa_sigaction(number, info, context);
    else
        library_action.sa_handler(number);
}

void library_callback(unsigned char) { enter_callback(receivers[kLibrary]); }

void *idle_thread(void *) {
    pthread_setname_np(pthread_self(), "signal handler");
    for (;;) pause();
    return nullptr;
}

void fire_eventfd(int card) {
    dqsim::fire_interrupt(static_cast<uint32_t>(card), kMaskedSource);
    const uint64_t one = 1;
    if (write(card_eventfd[card], &one, sizeof one) != sizeof one) std::abort();
}
void send_signal() {
    const sigval value{fired_since_signal};
    fired_since_signal = 0;
    // The queue of real-time signals is bounded: wait for the handler.
    while (sigqueue(getpid(), kSignal, value) != 0 && errno == EAGAIN) sched_yield();
}
void fire_signal(int card) {
    dqsim::fire_interrupt(static_cast<uint32_t>(card), kMaskedSource);
    signal_pending[card].fetch_add(1);
    if (++fired_since_signal >= signal_batch) send_signal();
}
void fire_library(int card) { dqsim::fire_interrupt(static_cast<uint32_t>(card), kFiredSource); }
void (*const fire[kSides])(int) = {fire_eventfd, fire_signal, fire_library};

double percentile(std::vector<double> &samples, int p) {
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() * static_cast<size_t>(p) / 100];
}

// One round trip of each side in turn, on card 0.
void BM_round_trips(benchmark::State &state) {
    std::vector<double> trips[kSides];
    for (auto &side : trips) side.reserve(kRoundTrips);
    post_each = true;
    signal_batch = 1;
    for (auto _ : state) {
        for (int i = 0; i < kSides * kRoundTrips; ++i) {
            const int side = i % kSides;
            Receiver &receiver = receivers[side];
            const uint64_t start = now_ns();
            fire[side](0);
            take(receiver.entered);
            trips[side].push_back(static_cast<double>(receiver.entered_ns.load() - start) * 1e-3);
        }
    }
    for (int side = 0; side < kSides; ++side) {
        state.counters[std::to_string(side) + "_p50"] = percentile(trips[side], 50);
        state.counters[std::to_string(side) + "_p99"] = percentile(trips[side], 99);
    }
}

// kSustained interrupts fired back to back over the first `cards` cards;
// the time until the last callback.
void BM_sustained(benchmark::State &state) {
    const int side = static_cast<int>(state.range(0)), cards = static_cast<int>(state.range(1));
    Receiver &receiver = receivers[side];
    post_each = false;
    for (auto _ : state) {
        receiver.target = receiver.count.load() + kSustained;
        const uint64_t wakeups = receiver.wakeups.load();
        const uint64_t start = now_ns();
        for (int i = 0; i < kSustained; ++i) fire[side](i % cards);
        if (side == kSignalSide && fired_since_signal > 0) send_signal();  // the last few
        const uint64_t fired = now_ns();
        take(receiver.done);
        const double seconds = static_cast<double>(receiver.entered_ns.load() - start) * 1e-9;
        state.SetIterationTime(seconds);
        state.counters["per_s"] = kSustained / seconds;
        state.counters["firing_per_s"] = kSustained / (static_cast<double>(fired - start) * 1e-9);
        state.counters["wakeups"] = static_cast<double>(receiver.wakeups.load() - wakeups) / kSustained;
        if (side == kLibrary)
            signal_batch = std::max(1, static_cast<int>(std::lround(state.counters["wakeups"] == 0.0
                                                                        ? 1.0
                                                                        : 1.0 / state.counters["wakeups"])));
    }
    post_each = true;
}

void register_benchmarks() {
    benchmark::RegisterBenchmark("round_trips", BM_round_trips)->Iterations(1);
    for (int round = 0; round < kSustainedRounds; ++round)
        for (int cards : {1, kCards})
            // The library first: the signal side takes its signals per interrupt.
            for (int side : {kLibrary, kSignalSide, kEventfd})
                benchmark::RegisterBenchmark("sustained", BM_sustained)
                    ->Args({side, cards})
                    ->Iterations(1)
                    ->UseManualTime();
}

class Collector : public benchmark::BenchmarkReporter {
public:
    bool ReportContext(const Context &) override { return true; }
    void ReportRuns(const std::vector<Run> &runs) override {
        for (const Run &run : runs) {
            const auto counter = [&](const char *key) { return static_cast<double>(run.counters.at(key)); };
            if (run.run_name.function_name == "round_trips") {
                for (const auto &[key, value] : run.counters) trips[key] = value;
            } else {
                for (const char *key : {"per_s", "firing_per_s", "wakeups"})
                    sustained[run.run_name.args + "/" + key].push_back(counter(key));
            }
        }
    }
    std::map<std::string, double> trips;
    std::map<std::string, std::vector<double>> sustained;  // "side/cards/counter"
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
    std::printf("\nround trip, fired to callback entered, %d of each side in turn:\n", kRoundTrips);
    const auto trip = [&](int side, const char *p) { return runs.trips[std::to_string(side) + "_" + p]; };
    for (int side = 0; side < kSides; ++side)
        std::printf("  %-16s p50 %7.2f us   p99 %7.2f us\n", receivers[side].name, trip(side, "p50"), trip(side, "p99"));
    std::printf("  library / eventfd: p50 %.2f, p99 %.2f   library / signal: p50 %.2f, p99 %.2f\n",
                trip(kLibrary, "p50") / trip(kEventfd, "p50"), trip(kLibrary, "p99") / trip(kEventfd, "p99"),
                trip(kLibrary, "p50") / trip(kSignalSide, "p50"), trip(kLibrary, "p99") / trip(kSignalSide, "p99"));
    std::printf("  (target: library / signal p99 at most 1.3)\n");

    std::printf("\nsustained delivery, %d interrupts fired back to back, until the last callback\n", kSustained);
    std::printf("(median of %d interleaved rounds; wake-ups: signal handler runs or eventfd reads per interrupt;\n"
                " the signal side sends one signal per interrupts the library's handler took per run):\n",
                kSustainedRounds);
    std::printf("  cards  side              delivered/s   firing/s   wake-ups\n");
    for (const int cards : {1, kCards}) {
        double rate[kSides];
        for (int side = 0; side < kSides; ++side) {
            const std::string key = std::to_string(side) + "/" + std::to_string(cards) + "/";
            rate[side] = median(runs.sustained[key + "per_s"]);
            std::printf("  %5d  %-16s %12.0f %10.0f   %8.3f\n", cards, receivers[side].name, rate[side],
                        median(runs.sustained[key + "firing_per_s"]), median(runs.sustained[key + "wakeups"]));
        }
        std::printf("         library / eventfd %.2f   library / signal %.2f\n", rate[kLibrary] / rate[kEventfd],
                    rate[kLibrary] / rate[kSignalSide]);
    }
    std::printf("  (target: at least 100000 interrupts/s on one card)\n");
}

}  // namespace

int main(int argc, char **argv) {
    for (Receiver &receiver : receivers) {
        sem_init(&receiver.entered, 0, 0);
        sem_init(&receiver.done, 0, 0);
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
    action.sa_sigaction = signal_handler;
    action.sa_flags = SA_RESTART | SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    __sigaction(kSignal, &action, nullptr);
    pthread_t thread;
    pthread_create(&thread, nullptr, idle_thread, nullptr);  // takes both signals
    block_both_signals();                                    // from here on, the firing thread
    for (intptr_t card = 0; card < kCards; ++card) {
        sem_init(&signal_semaphore[card], 0, 0);
        pthread_create(&thread, nullptr, signal_waiter, reinterpret_cast<void *>(card));
        card_eventfd[card] = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (card_eventfd[card] < 0) return 1;
        pthread_create(&thread, nullptr, eventfd_waiter, reinterpret_cast<void *>(card));
        const auto number = static_cast<unsigned char>(card);
        if (DQ76180B_IRQ_mask_set(number, kMask) != 0 || DQ76180B_IRQ_process_link(number, library_callback) != 0 ||
            DQ76180B_IRQ_enable(number) != 0)
            return 1;
    }
    // The library's handler stays as the simulator's watch left it; only
    // the count goes in front of it.
    __sigaction(SIGIO, nullptr, &library_action);
    if (!(library_action.sa_flags & SA_SIGINFO) &&
        (library_action.sa_handler == SIG_DFL || library_action.sa_handler == SIG_IGN)) {
        std::fprintf(stderr, "interrupt_bench: the library installed no SIGIO handler\n");
        return 1;
    }
    struct sigaction counting = library_action;
    counting.sa_sigaction = counting_sigio_handler;
    counting.sa_flags |= SA_SIGINFO;
    __sigaction(SIGIO, &counting, nullptr);

    benchmark::Initialize(&argc, argv);
    register_benchmarks();
    Collector runs;
    benchmark::RunSpecifiedBenchmarks(&runs);
    print(runs);
    benchmark::Shutdown();
    return with_quiet_stdout(DQ76180B_close);
}
