// SPDX-License-Identifier: MIT
// The card service's cost, side by side in one run, in alternating rounds:
//
// - a call (TTL_IO_port_read, and timer_set with its eleven requests) made
//   direct on the simulator, through the service, beside a bare 32-byte
//   request/reply on a Unix socket (a C++ echo pair, the floor for any local
//   service) and gRPC's own unary call (the health check) on the service's
//   socket;
// - an interrupt's round trip, fired on the card to the callback entered,
//   direct and through the service, to one client and fanned out to eight,
//   beside a bare fan-out (one byte written to each client's Unix socket, to
//   a thread that waits on it: the floor for eight readers against one);
// - sustained delivery to one client.
//
// This process is the service (on its simulated card, as dq76180bd runs on
// the simulator) and fires the card's interrupts; the clients are copies of
// this program started with --client, each a program with lib76180B of its
// own, driven through shared memory. Pin the whole run with taskset
// (bench/service/run.sh).
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <semaphore.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/grpcpp.h>

#include "DQ76180B.h"
#include "dqsim.h"
#include "quiet_stdout.h"

extern "C" bool dq76180bd_test_start(const char *socket_path);
extern "C" void dq76180bd_test_stop();
extern char **environ;

namespace {

constexpr int kClients = 8;
constexpr int kRounds = 21;  // --rounds N for fewer, e.g. under a profiler
constexpr int kCallsPerRound = 1000;  // of each side
constexpr int kTripsPerRound = 500;   // of each side
constexpr int kPaced = 100000;        // interrupts fired at each of kPacedRates
constexpr int kPacedRates[] = {50000, 100000};
constexpr int kBackToBack = 20000;    // interrupts fired as fast as the card takes them
constexpr unsigned kSource = 0;       // TTL line 0
constexpr int kMessage = 32;          // the bare request and reply
constexpr int kWaitSeconds = 30;      // for any one thing a client or the card owes

enum Side { kPortRead, kTimerSet, kEcho, kHealth, kSides };
const char *const kSideNames[kSides] = {"TTL_IO_port_read", "timer_set", "bare echo", "gRPC unary"};
enum Command { kNone, kModeDirect, kModeService, kCalls, kIrqOn, kIrqOff, kDirectTrips, kQuit };

struct Client {
    sem_t go, done;
    int command = kNone;
    int failed = 0;  // the line of the call that failed, 0 when none
    std::atomic<uint64_t> entered_ns{0};
    std::atomic<uint64_t> count{0};
    std::atomic<uint64_t> target{0};  // a sustained run: posts `arrived` when count reaches it
    double call_ns[kSides] = {};      // per call, in the latest kCalls
};

struct Shared {
    sem_t arrived;  // posted by each callback, or at a sustained run's target
    Client clients[kClients];
    double trips_us[kTripsPerRound];  // the latest kDirectTrips
};

Shared *shared = nullptr;

uint64_t now_ns() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

// False when the wait ran out: something owed did not come.
bool take(sem_t &semaphore) {
    timespec deadline;
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += kWaitSeconds;
    for (;;) {
        if (sem_timedwait(&semaphore, &deadline) == 0) return true;
        if (errno != EINTR) return false;
    }
}

// Where the benchmark's own messages go while the service's log is kept apart.
int messages = STDERR_FILENO;

[[noreturn]] void fail(const char *what) {
    dprintf(messages, "service_bench: %s\n", what);
    std::exit(1);
}

std::string echo_path(const std::string &socket_path) { return socket_path + ".echo"; }
std::string fan_path(const std::string &socket_path) { return socket_path + ".fan"; }

sockaddr_un address_of(const std::string &path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    return address;
}

bool exchange(int fd, char *buffer) {
    if (write(fd, buffer, kMessage) != kMessage) return false;
    for (int got = 0; got < kMessage;) {
        const ssize_t n = read(fd, buffer + got, static_cast<size_t>(kMessage - got));
        if (n <= 0) return false;
        got += static_cast<int>(n);
    }
    return true;
}

// ---- the client side

struct ClientState {
    Client *me = nullptr;
    int index = 0;
    std::string service;  // DQ76180B_SERVICE for the service mode
    bool open = false;
    bool service_mode = false;
    int echo = -1;
    std::shared_ptr<grpc::Channel> channel;
    std::unique_ptr<grpc::GenericStub> stub;
    grpc::CompletionQueue queue;
};
ClientState client;

void on_interrupt(unsigned char) {
    Client &me = *client.me;
    me.entered_ns.store(now_ns(), std::memory_order_relaxed);
    const uint64_t count = me.count.fetch_add(1, std::memory_order_relaxed) + 1;
    const uint64_t target = me.target.load(std::memory_order_relaxed);
    if (target == 0 || count == target) sem_post(&shared->arrived);
}

bool health_check() {
    grpc::ClientContext context;
    grpc::Slice empty("");
    const grpc::ByteBuffer request(&empty, 1);  // a HealthCheckRequest for the whole server
    auto call = client.stub->PrepareUnaryCall(&context, "/grpc.health.v1.Health/Check", request, &client.queue);
    call->StartCall();
    grpc::ByteBuffer reply;
    grpc::Status status;
    call->Finish(&reply, &status, &client);
    void *tag = nullptr;
    bool ok = false;
    return client.queue.Next(&tag, &ok) && ok && tag == &client && status.ok();
}

// Each side's kCallsPerRound calls in a row, wall time per call.
bool time_calls() {
    DQ76180B_TC_Setup setup{0, 1000, 0, 0, 1};
    char message[kMessage] = "request";
    for (int side = 0; side < kSides; ++side) {
        if (!client.service_mode && (side == kEcho || side == kHealth)) continue;
        const uint64_t start = now_ns();
        for (int i = 0; i < kCallsPerRound; ++i) {
            unsigned char data = 0;
            bool ok = true;
            switch (side) {
            case kPortRead: ok = DQ76180B_TTL_IO_port_read(0, 0, &data) == 0; break;
            case kTimerSet: ok = DQ76180B_timer_set(0, 0, &setup) == 0; break;
            case kEcho: ok = exchange(client.echo, message); break;
            case kHealth: ok = health_check(); break;
            }
            if (!ok) return false;
        }
        client.me->call_ns[side] = static_cast<double>(now_ns() - start) / kCallsPerRound;
    }
    return true;
}

bool start_library(bool service) {
    if (client.open && with_quiet_stdout(DQ76180B_close) != 0) return false;
    client.open = false;
    setenv("DQ76180B_SERVICE", service ? client.service.c_str() : "none", 1);
    if (with_quiet_stdout(DQ76180B_initial) != 0) return false;
    client.open = true;
    client.service_mode = service;
    return DQ76180B_IRQ_mask_set(0, 1u << kSource) == 0;
}

// Fired on this program's own simulated card, to its own callback.
bool direct_trips() {
    for (int i = 0; i < kTripsPerRound; ++i) {
        const uint64_t fired = now_ns();
        dqsim::fire_interrupt(0, kSource);
        if (!take(shared->arrived)) return false;
        shared->trips_us[i] = static_cast<double>(client.me->entered_ns.load() - fired) * 1e-3;
    }
    return true;
}

int run_command(int command) {
    switch (command) {
    case kModeDirect: return start_library(false) ? 0 : __LINE__;
    case kModeService: return start_library(true) ? 0 : __LINE__;
    case kCalls: return time_calls() ? 0 : __LINE__;
    case kIrqOn: return DQ76180B_IRQ_process_link(0, on_interrupt) == 0 && DQ76180B_IRQ_enable(0) == 0 ? 0 : __LINE__;
    case kIrqOff: return DQ76180B_IRQ_disable(0) == 0 ? 0 : __LINE__;
    case kDirectTrips: return direct_trips() ? 0 : __LINE__;
    default: return __LINE__;
    }
}

// The bare fan-out's reader: each byte is an interrupt to the callback.
void read_fan_out(int fd) {
    char byte = 0;
    while (read(fd, &byte, 1) == 1) on_interrupt(0);
    close(fd);
}

void *take_signals(void *) {
    for (;;) pause();
    return nullptr;
}

int client_main(int index, int memory, const char *socket_path) {
    void *mapped = mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED, memory, 0);
    if (mapped == MAP_FAILED) return 1;
    shared = static_cast<Shared *>(mapped);
    client.me = &shared->clients[index];
    client.index = index;
    client.service = std::string("unix:") + socket_path;
    dqsim::reset();
    dqsim::set_logging(false);
    // The card's signal lands on an idle thread, as on a program waiting in
    // its event loop; the thread that fires and waits blocks it.
    pthread_t thread;
    pthread_create(&thread, nullptr, take_signals, nullptr);
    sigset_t sigio;
    sigemptyset(&sigio);
    sigaddset(&sigio, SIGIO);
    pthread_sigmask(SIG_BLOCK, &sigio, nullptr);

    client.echo = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_un echo = address_of(echo_path(socket_path));
    if (connect(client.echo, reinterpret_cast<const sockaddr *>(&echo), sizeof echo) != 0) return 1;
    const int fan = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_un fan_address = address_of(fan_path(socket_path));
    const char index_byte = static_cast<char>(index);
    if (connect(fan, reinterpret_cast<const sockaddr *>(&fan_address), sizeof fan_address) != 0 ||
        write(fan, &index_byte, 1) != 1)
        return 1;
    std::thread(read_fan_out, fan).detach();
    client.channel = grpc::CreateChannel(client.service, grpc::InsecureChannelCredentials());
    client.stub = std::make_unique<grpc::GenericStub>(client.channel);

    for (;;) {
        sem_wait(&client.me->go);
        const int command = client.me->command;
        if (command == kQuit) break;
        client.me->failed = run_command(command);
        sem_post(&client.me->done);
    }
    if (client.open) with_quiet_stdout(DQ76180B_close);
    sem_post(&client.me->done);
    return 0;
}

// ---- the service side

void command(int index, int what) {
    Client &c = shared->clients[index];
    c.command = what;
    sem_post(&c.go);
    if (!take(c.done)) fail("a client did not answer a command");
    if (c.failed != 0) {
        dprintf(messages, "service_bench: client %d failed command %d (line %d)\n", index, what, c.failed);
        std::exit(1);
    }
}

void serve_echo(int fd) {
    char buffer[kMessage];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0 || write(fd, buffer, static_cast<size_t>(n)) != n) break;
    }
    close(fd);
}

int listen_on(const std::string &path) {
    const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    unlink(path.c_str());
    const sockaddr_un address = address_of(path);
    if (bind(listener, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0 || listen(listener, kClients) != 0)
        fail("cannot listen");
    return listener;
}

// The bare side's server: one thread per connection, each echoing what it reads.
void start_echo(const std::string &path) {
    const int listener = listen_on(path);
    std::thread([listener] {
        for (int accepted = 0; accepted < kClients; ++accepted) {
            const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) break;
            std::thread(serve_echo, fd).detach();
        }
        close(listener);
    }).detach();
}

// The bare fan-out's writers, one a client, each named by the byte it sends first.
void accept_fan_out(int listener, int (&fds)[kClients]) {
    for (int &fd : fds) fd = -1;
    for (int accepted = 0; accepted < kClients; ++accepted) {
        pollfd ready{listener, POLLIN, 0};
        if (poll(&ready, 1, kWaitSeconds * 1000) != 1) fail("a client did not connect for the fan-out");
        const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        char index = 0;
        if (fd < 0 || read(fd, &index, 1) != 1 || index < 0 || index >= kClients || fds[static_cast<int>(index)] >= 0)
            fail("a bad fan-out connection");
        fds[static_cast<int>(index)] = fd;
    }
    close(listener);
}

pid_t start_client(int index, int memory, const std::string &socket_path) {
    const std::string index_text = std::to_string(index), memory_text = std::to_string(memory);
    char *argv[] = {const_cast<char *>("service_bench"), const_cast<char *>("--client"), const_cast<char *>(index_text.c_str()),
                    const_cast<char *>(memory_text.c_str()), const_cast<char *>(socket_path.c_str()), nullptr};
    pid_t pid = 0;
    // The program's own file, as readlink tells it: under a profiler
    // /proc/self/exe would be the profiler's.
    char self[4096];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) fail("cannot find the program's file");
    self[length] = '\0';
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, messages, STDERR_FILENO);
    const int error = posix_spawn(&pid, self, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) fail("cannot start a client");
    return pid;
}

struct Samples {
    std::vector<double> values;
    double at(int percent) {
        std::sort(values.begin(), values.end());
        return values.empty() ? 0.0 : values[std::min(values.size() - 1, values.size() * static_cast<size_t>(percent) / 100)];
    }
};

// One interrupt fired on the card (or, with fan-out descriptors, one byte
// written to each of them), waited for in each of `clients`.
void service_trip(int clients, Samples &each, Samples *last, const int *fan_out = nullptr) {
    const uint64_t fired = now_ns();
    if (fan_out == nullptr) {
        dqsim::fire_interrupt(0, kSource);
    } else {
        for (int i = 0; i < clients; ++i)
            if (write(fan_out[i], "i", 1) != 1) fail("the bare fan-out failed");
    }
    for (int i = 0; i < clients; ++i)
        if (!take(shared->arrived)) fail("an interrupt did not reach every client");
    uint64_t latest = 0;
    for (int i = 0; i < clients; ++i) {
        const uint64_t entered = shared->clients[i].entered_ns.load();
        latest = std::max(latest, entered);
        each.values.push_back(static_cast<double>(entered - fired) * 1e-3);
    }
    if (last) last->values.push_back(static_cast<double>(latest - fired) * 1e-3);
}

struct Sustained {
    double fired_per_s = 0;
    double delivered_per_s = 0;
    int fired = 0;
    uint64_t delivered = 0;  // callbacks
    bool lost = false;
};

int service_log = -1;

std::string log_from(off_t at) {
    std::string text;
    char chunk[4096];
    for (;;) {
        const ssize_t n = pread(service_log, chunk, sizeof chunk, at);
        if (n <= 0) return text;
        text.append(chunk, static_cast<size_t>(n));
        at += n;
    }
}

// `count` interrupts to client 0, at `rate` per second (0: back to back).
// A run of its own, from a fresh link: the service logs a full queue once
// per link, which tells whether it lost any.
Sustained sustained(int count, int rate) {
    command(0, kIrqOff);
    command(0, kIrqOn);
    std::fflush(stderr);
    const off_t log_start = lseek(service_log, 0, SEEK_END);
    Client &c = shared->clients[0];
    const uint64_t before = c.count.load();
    c.target.store(before + static_cast<uint64_t>(count));
    const uint64_t start = now_ns();
    for (int i = 0; i < count; ++i) {
        // Asleep until it is due, as a card's source would not take the
        // core from the service; a late one fires at once.
        if (rate > 0) {
            const uint64_t due = start + static_cast<uint64_t>(i) * 1000000000u / static_cast<uint64_t>(rate);
            const timespec at{static_cast<time_t>(due / 1000000000u), static_cast<long>(due % 1000000000u)};
            while (now_ns() < due && clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
            }
        }
        dqsim::fire_interrupt(0, kSource);
    }
    const uint64_t fired = now_ns();
    Sustained result;
    result.fired = count;
    result.fired_per_s = count / (static_cast<double>(fired - start) * 1e-9);
    if (!take(shared->arrived)) fail("a sustained run did not reach its count");
    result.delivered = c.count.load() - before;
    result.delivered_per_s = count / (static_cast<double>(c.entered_ns.load() - start) * 1e-9);
    c.target.store(0);
    std::fflush(stderr);
    result.lost = log_from(log_start).find("too slowly") != std::string::npos;
    return result;
}

struct Quartiles {
    double low, median, high;
};
Quartiles quartiles(Samples samples) {
    return {samples.at(25), samples.at(50), samples.at(75)};
}

int service_main(int rounds, bool sustained_runs) {
    const std::string socket_path = "/tmp/dq76180bd-bench-" + std::to_string(getpid()) + ".sock";
    cpu_set_t cpus;
    sched_getaffinity(0, sizeof cpus, &cpus);

    const int memory = memfd_create("service_bench", 0);  // inherited by the clients
    if (memory < 0 || ftruncate(memory, sizeof(Shared)) != 0) fail("no shared memory");
    void *mapped = mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED, memory, 0);
    if (mapped == MAP_FAILED) fail("no shared memory");
    shared = new (mapped) Shared;
    sem_init(&shared->arrived, 1, 0);
    for (Client &c : shared->clients) {
        sem_init(&c.go, 1, 0);
        sem_init(&c.done, 1, 0);
    }

    dqsim::reset();
    dqsim::set_logging(false);
    prctl(PR_SET_TIMERSLACK, 1UL);  // the paced runs' sleeps end when due
    // The service's log (a line per session) goes to a file of its own,
    // read at the end for the line that tells of lost interrupts.
    std::fflush(stderr);
    service_log = memfd_create("service log", MFD_CLOEXEC);
    messages = dup(STDERR_FILENO);
    dup2(service_log, STDERR_FILENO);
    if (!dq76180bd_test_start(socket_path.c_str())) fail("cannot start the service");
    start_echo(echo_path(socket_path));
    const int fan_listener = listen_on(fan_path(socket_path));
    pid_t pids[kClients];
    for (int i = 0; i < kClients; ++i) pids[i] = start_client(i, memory, socket_path);
    int fan_out[kClients];
    accept_fan_out(fan_listener, fan_out);
    for (int i = 0; i < kClients; ++i) command(i, kModeService);

    Samples calls[2][kSides];  // [direct, service][side], per-round means
    Samples ratio_bare[kSides], ratio_direct[2];
    Samples trips_direct, trips_one, trips_eight, trips_eight_last, bare_one, bare_eight;
    for (int round = 0; round < rounds; ++round) {
        Client &c = shared->clients[0];
        command(0, kModeDirect);
        command(0, kCalls);
        const double direct[2] = {c.call_ns[kPortRead], c.call_ns[kTimerSet]};
        for (int side = 0; side < 2; ++side) calls[0][side].values.push_back(direct[side]);
        command(0, kIrqOn);
        command(0, kDirectTrips);
        trips_direct.values.insert(trips_direct.values.end(), shared->trips_us, shared->trips_us + kTripsPerRound);

        command(0, kModeService);
        command(0, kCalls);
        for (int side = 0; side < kSides; ++side) {
            calls[1][side].values.push_back(c.call_ns[side]);
            ratio_bare[side].values.push_back(c.call_ns[side] / c.call_ns[kEcho]);
        }
        for (int side = 0; side < 2; ++side) ratio_direct[side].values.push_back(c.call_ns[side] / direct[side]);
        command(0, kIrqOn);
        for (int i = 0; i < kTripsPerRound; ++i) service_trip(1, trips_one, nullptr);
        for (int i = 1; i < kClients; ++i) command(i, kIrqOn);
        for (int i = 0; i < kTripsPerRound; ++i) service_trip(kClients, trips_eight, &trips_eight_last);
        for (int i = 1; i < kClients; ++i) command(i, kIrqOff);
        for (int i = 0; i < kTripsPerRound; ++i) service_trip(1, bare_one, nullptr, fan_out);
        for (int i = 0; i < kTripsPerRound; ++i) service_trip(kClients, bare_eight, nullptr, fan_out);
    }
    std::vector<std::pair<std::string, Sustained>> runs;
    if (sustained_runs) {
        for (const int rate : kPacedRates) runs.emplace_back("paced", sustained(kPaced, rate));
        runs.emplace_back("back to back", sustained(kBackToBack, 0));
    }
    const dqsim::InterruptCounts card = dqsim::interrupt_counts(0);

    for (int i = 0; i < kClients; ++i) {
        shared->clients[i].command = kQuit;
        sem_post(&shared->clients[i].go);
        take(shared->clients[i].done);
        waitpid(pids[i], nullptr, 0);
    }
    for (const int fd : fan_out) close(fd);
    dq76180bd_test_stop();
    unlink(socket_path.c_str());
    unlink(echo_path(socket_path).c_str());
    unlink(fan_path(socket_path).c_str());
    std::fflush(stderr);
    dup2(messages, STDERR_FILENO);


    std::printf("the card service against direct calls and a bare Unix socket: %d cores, %d interleaved rounds\n",
                CPU_COUNT(&cpus), rounds);
    std::printf("\ncalls, wall time per call, median of the rounds' means (%d calls of each side a round):\n",
                kCallsPerRound);
    std::printf("  %-18s %10s %10s   %-24s %-24s\n", "call", "direct", "service", "service/bare [quartiles]",
                "service/direct [quartiles]");
    for (int side = 0; side < 2; ++side) {
        const Quartiles b = quartiles(ratio_bare[side]), d = quartiles(ratio_direct[side]);
        std::printf("  %-18s %7.2f us %7.2f us   %5.2f [%5.2f .. %5.2f]     %6.0f [%5.0f .. %5.0f]\n", kSideNames[side],
                    calls[0][side].at(50) * 1e-3, calls[1][side].at(50) * 1e-3, b.median, b.low, b.high, d.median, d.low,
                    d.high);
    }
    for (int side = kEcho; side < kSides; ++side) {
        const Quartiles b = quartiles(ratio_bare[side]);
        std::printf("  %-18s %10s %7.2f us   %5.2f [%5.2f .. %5.2f]\n", kSideNames[side], "", calls[1][side].at(50) * 1e-3,
                    b.median, b.low, b.high);
    }
    std::printf("  (target: TTL_IO_port_read through the service at most 6 x the bare echo on one core)\n");

    std::printf("\ninterrupt round trip, fired on the card to the callback entered, %d of each a round:\n", kTripsPerRound);
    std::printf("  direct                 p50 %7.2f us   p99 %7.2f us\n", trips_direct.at(50), trips_direct.at(99));
    std::printf("  service, 1 client      p50 %7.2f us   p99 %7.2f us\n", trips_one.at(50), trips_one.at(99));
    std::printf("  service, 8 clients     p50 %7.2f us   p99 %7.2f us   (each client's callback)\n", trips_eight.at(50),
                trips_eight.at(99));
    std::printf("  service, 8 clients     p50 %7.2f us   p99 %7.2f us   (the last of the eight)\n", trips_eight_last.at(50),
                trips_eight_last.at(99));
    std::printf("  service / direct: p50 %.2f, p99 %.2f (target: p99 at most 3)\n", trips_one.at(50) / trips_direct.at(50),
                trips_one.at(99) / trips_direct.at(99));
    std::printf("  8 clients / 1: p50 %.2f, p99 %.2f (target: p99 at most 2)\n", trips_eight.at(50) / trips_one.at(50),
                trips_eight.at(99) / trips_one.at(99));
    std::printf("  bare fan-out, 1 reader p50 %7.2f us   p99 %7.2f us\n", bare_one.at(50), bare_one.at(99));
    std::printf("  bare fan-out, 8 readers p50 %6.2f us   p99 %7.2f us   (each reader)\n", bare_eight.at(50), bare_eight.at(99));
    std::printf("  bare 8 readers / 1: p50 %.2f, p99 %.2f (the floor of 8 clients / 1)\n", bare_eight.at(50) / bare_one.at(50),
                bare_eight.at(99) / bare_one.at(99));

    std::printf("\nsustained, to one client through the service:\n");
    for (const auto &[name, run] : runs)
        std::printf("  %-12s %6d fired at %6.0f/s: %6llu callbacks, at %6.0f/s; the service %s\n", name.c_str(), run.fired,
                    run.fired_per_s, static_cast<unsigned long long>(run.delivered), run.delivered_per_s,
                    run.lost ? "LOST some (the client's queue was full)" : "lost none");
    std::printf("  card: %llu raised, %llu acknowledged, %llu dropped\n", static_cast<unsigned long long>(card.raised),
                static_cast<unsigned long long>(card.acknowledged), static_cast<unsigned long long>(card.dropped));
    std::printf("  (target: at least %d/s, none lost)\n", kPacedRates[0]);
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc == 5 && std::strcmp(argv[1], "--client") == 0)
        return client_main(std::atoi(argv[2]), std::atoi(argv[3]), argv[4]);
    int rounds = kRounds;
    bool sustained_runs = true;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) rounds = std::max(1, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--no-sustained") == 0) sustained_runs = false;
        else fail("usage: service_bench [--rounds N] [--no-sustained]");
    }
    return service_main(rounds, sustained_runs);
}
