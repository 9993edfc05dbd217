// SPDX-License-Identifier: MIT
// The simulator core: what it serves, what it passes on, failure injection,
// and its behaviour under signals.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <thread>
#include <vector>

#include "dq76180b_sim.h"
#include "irq_support.h"
#include "card_fixture.h"

using namespace dqtest;
using dq76180b::CardRecord;
namespace cmd = dq76180b::cmd;

namespace {

// The record starts zeroed and addresses the window of the card at index 0. The offset is stored
// unchecked, so a test can also build a request that falls outside the window.
CardRecord base_window_record(uint16_t offset) {
    CardRecord record{};
    record.base_address = dqsim::default_base_address(0);
    record.reg_offset = offset;
    return record;
}

// Each test gets freshly reset card state and its own open descriptor. The exact request and log
// counts below hold only because SetUp resets before it opens.
class Device : public ::testing::Test {
protected:
    void SetUp() override {
        dqsim::reset();
        fd_ = open("/dev/DQ76180B", O_RDWR);
        ASSERT_GE(fd_, 0);
    }
    void TearDown() override { close(fd_); }
    int fd_ = -1;
};

}  // namespace

// Runs ordinary file, pipe and stdio calls through the same entry points that serve the device
// node. The request count of zero at the end shows that none of them was taken for a driver
// request.
TEST(PassThrough, OtherPathsAndDescriptorsReachTheCLibrary) {
    dqsim::reset();
    char path[] = "/tmp/dqsim-passthroughXXXXXX";
    const int file = mkstemp(path);
    // mkstemp writes the generated name into the array, so it must be writable, and the later
    // opens use the name it left there.
    ASSERT_GE(file, 0);
    ASSERT_EQ(write(file, "abc", 3), 3);
    close(file);

    const int reopened = open(path, O_RDONLY);
    ASSERT_GE(reopened, 0);
    const int at = openat(AT_FDCWD, path, O_RDONLY);
    ASSERT_GE(at, 0);
    // The array is zeroed and one byte longer than the read, so the three bytes are already
    // terminated for the string comparison.
    char text[4] = {};
    EXPECT_EQ(read(at, text, 3), 3);
    EXPECT_STREQ(text, "abc");
    EXPECT_EQ(fcntl(reopened, F_GETFL) & O_ACCMODE, O_RDONLY);

    int pipe_ends[2];
    ASSERT_EQ(pipe(pipe_ends), 0);
    ASSERT_EQ(write(pipe_ends[1], "xy", 2), 2);
    int pending = 0;
    // FIONREAD passes an int pointer where driver commands pass a CardRecord, so the variadic
    // argument has to arrive unchanged. The two unread bytes give 2.
    EXPECT_EQ(ioctl(pipe_ends[0], FIONREAD, &pending), 0);
    EXPECT_EQ(pending, 2);
    EXPECT_EQ(fcntl(pipe_ends[0], F_SETFL, O_NONBLOCK), 0);
    EXPECT_EQ(fcntl(pipe_ends[0], F_GETFL) & O_NONBLOCK, O_NONBLOCK);

    FILE *stream = std::fopen(path, "r");  // stdio opens through the same entry points
    ASSERT_NE(stream, nullptr);
    std::fclose(stream);
    for (int fd : {reopened, at, pipe_ends[0], pipe_ends[1]}) EXPECT_EQ(close(fd), 0);
    // The second close must come before anything else opens a descriptor, because the kernel would
    // hand out the freed number again and this close would then succeed.
    EXPECT_EQ(close(reopened), -1) << "close is the real one";
    EXPECT_EQ(errno, EBADF);
    EXPECT_EQ(dqsim::request_count(), 0u);
    unlink(path);
}

TEST(PassThrough, MissingNodeFailsLikeAMissingFile) {
    dqsim::Setup setup;
    setup.device_node = false;
    dqsim::reset(setup);
    // Clearing errno first ensures that the ENOENT below comes from this open and not from an
    // earlier call.
    errno = 0;
    EXPECT_EQ(open("/dev/DQ76180B", O_RDWR), -1);
    EXPECT_EQ(errno, ENOENT);
}

TEST_F(Device, DescriptorIsRealAndUniqueUntilClosed) {
    const int second = open("/dev/DQ76180B", O_RDWR | O_CLOEXEC);
    ASSERT_GE(second, 0);
    EXPECT_NE(second, fd_);
    EXPECT_EQ(dqsim::open_descriptors(), 2);
    EXPECT_EQ(fcntl(second, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
    // Opened while both device descriptors are live. Getting a third number shows that the kernel
    // itself counts the other two as in use.
    const int other = open("/dev/null", O_RDONLY);
    EXPECT_NE(other, fd_);
    EXPECT_NE(other, second);
    close(other);
    EXPECT_EQ(close(second), 0);
    EXPECT_EQ(dqsim::open_descriptors(), 1);
    CardRecord record = base_window_record(0);
    // The record is a valid one, so the failure can only come from the closed descriptor.
    EXPECT_EQ(ioctl(second, cmd::kByteRead, &record), -1) << "no longer served";
}

TEST_F(Device, AnswersLikeADriverToBadRequests) {
    struct Case {
        unsigned long command;
        uint32_t window;
        int error;
    } cases[] = {
        {0x80046a7f, dqsim::default_base_address(0), ENOTTY},  // unknown command of the driver
        {0x5401, dqsim::default_base_address(0), ENOTTY},      // a terminal request
        {cmd::kWordRead, 0x1234, EINVAL},                      // no card has this window
    };
    // Each case breaks one thing: the first two pair a valid window with a foreign command, the
    // third pairs a valid command with a window that belongs to no card. The error therefore
    // identifies which check answered.
    for (const Case &c : cases) {
        CardRecord record = base_window_record(0);
        record.base_address = c.window;
        errno = 0;
        EXPECT_EQ(ioctl(fd_, c.command, &record), -1) << std::hex << c.command;
        EXPECT_EQ(errno, c.error) << std::hex << c.command;
    }
    // An offset equal to the window size is the first one past the end, since offsets count from
    // 0. Window and command are valid here, so only the offset can be refused.
    CardRecord record = base_window_record(dqsim::kWindowBytes);
    EXPECT_EQ(ioctl(fd_, cmd::kWordRead, &record), -1) << "offset outside the window";
    EXPECT_EQ(errno, EINVAL);
}

TEST_F(Device, KeepsAsynchronousNotificationStateOfTheDescriptor) {
    EXPECT_EQ(fcntl(fd_, F_GETFL) & O_ACCMODE, O_RDWR);
    // Setting the owner alone must not turn notification on, which the check two lines down
    // confirms. Only FASYNC does that.
    EXPECT_EQ(fcntl(fd_, F_SETOWN, getpid()), 0);
    EXPECT_EQ(fcntl(fd_, F_GETOWN), getpid());
    EXPECT_FALSE(dqsim::async_notification());
    // F_SETFL replaces the status flags, so the current ones are read and FASYNC is added to them.
    EXPECT_EQ(fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | FASYNC), 0);
    EXPECT_TRUE(dqsim::async_notification());
    EXPECT_EQ(dqsim::owner_pid(), getpid());
    EXPECT_EQ(fcntl(fd_, F_GETFL) & O_ACCMODE, O_RDWR) << "F_SETFL keeps the access mode";
    EXPECT_NE(fcntl(fd_, F_GETFD), -1) << "other commands reach the real descriptor";
}

TEST_F(Device, InjectedFailuresMatchCommandOffsetAndCount) {
    // Every word read of offset 4 after the first; two byte writes at any
    // offset after one has passed.
    dqsim::inject({cmd::kWordRead, 4, 1, -1});
    // The fields are command, offset, matches to let pass, failures to deliver and errno. An
    // offset of -1 matches any offset, and a failure count of -1, as in the rule above, never runs
    // out. With no errno given, the rule above fails with EIO.
    dqsim::inject({cmd::kByteWrite, -1, 1, 2, EBUSY});
    // Pairs the result with errno, which is cleared first so that a success compares equal to (0,
    // 0) whatever the previous call left behind.
    const auto result_of = [&](unsigned long command, uint16_t offset) {
        CardRecord record = base_window_record(offset);
        errno = 0;
        const int result = ioctl(fd_, command, &record);
        return std::make_pair(result, errno);
    };
    EXPECT_EQ(result_of(cmd::kWordRead, 4), std::make_pair(0, 0));
    EXPECT_EQ(result_of(cmd::kWordRead, 4), std::make_pair(-1, EIO));
    // A read at another offset passes and does not disturb the rule, which fails the next read of
    // offset 4 again.
    EXPECT_EQ(result_of(cmd::kWordRead, 6), std::make_pair(0, 0));
    EXPECT_EQ(result_of(cmd::kWordRead, 4), std::make_pair(-1, EIO));
    // The count runs across offsets: the first write at 9 is let through, the writes at 9 and 10
    // use up the two failures, and the write at 11 succeeds.
    EXPECT_EQ(result_of(cmd::kByteWrite, 9), std::make_pair(0, 0));
    EXPECT_EQ(result_of(cmd::kByteWrite, 9), std::make_pair(-1, EBUSY));
    EXPECT_EQ(result_of(cmd::kByteWrite, 10), std::make_pair(-1, EBUSY));
    EXPECT_EQ(result_of(cmd::kByteWrite, 11), std::make_pair(0, 0));
    dqsim::clear_failures();
    EXPECT_EQ(result_of(cmd::kWordRead, 4), std::make_pair(0, 0));

    // A failed write changes nothing on the card; the log records it.
    EXPECT_EQ(dqsim::peek(0, Window::Base, 1, 10), 0);
    // Nine entries are the nine result_of calls: four reads, four writes and the read after
    // clear_failures. The peek adds none. Entry 1 is the second read of offset 4, the first one to
    // fail.
    const std::vector<dqsim::Request> log = dqsim::requests();
    ASSERT_EQ(log.size(), 9u);
    EXPECT_EQ(log[1].result, -1);
    EXPECT_EQ(log[1].error, EIO);
}

TEST_F(Device, LogKeepsTheLatestRequestsInOrder) {
    dqsim::set_logging(true);
    // Ten writes more than the log holds, each carrying its index as the value. Writes 0 to 9 drop
    // out, so the oldest entry left carries 10 and the newest total - 1.
    const size_t total = dqsim::kLogCapacity + 10;
    for (size_t i = 0; i < total; ++i) {
        CardRecord record = base_window_record(0);
        record.value.word = static_cast<uint16_t>(i);
        ASSERT_EQ(ioctl(fd_, cmd::kWordWrite, &record), 0);
    }
    const std::vector<dqsim::Request> log = dqsim::requests();
    ASSERT_EQ(log.size(), dqsim::kLogCapacity);
    EXPECT_EQ(log.front().in.value.word, 10);
    EXPECT_EQ(log.back().in.value.word, static_cast<uint16_t>(total - 1));
    // The request counter is not bounded by the log's capacity and still includes the ten dropped
    // writes.
    EXPECT_EQ(dqsim::request_count(cmd::kWordWrite), total);
}

namespace {

// Sends the signal to the threads in turn, as fast as they take it, for the
// length and then until `enough` holds, within the patience: what the test
// counts on has happened, however slow the machine.
void storm(int signal_number, const std::vector<pthread_t> &targets, std::chrono::milliseconds length,
           const std::function<bool()> &enough) {
    const auto start = std::chrono::steady_clock::now();
    for (size_t sent = 0;; ++sent) {
        const auto elapsed = std::chrono::steady_clock::now() - start;
        // Patience ends the storm even when `enough` never held, so callers must still check their
        // counts afterwards. `enough` is not asked before the length has passed.
        if (elapsed >= kPatience || (elapsed >= length && enough())) return;
        // The targets must not have been joined yet, since a joined thread's handle is no longer
        // valid. Callers therefore stop their workers only after the storm returns.
        pthread_kill(targets[sent % targets.size()], signal_number);
        // Gives the targets a chance to run on a machine with few cores, where the sender could
        // otherwise keep the processor to itself.
        if (sent % 64 == 0) std::this_thread::yield();
    }
}

// A signal handler receives only the signal number, so its descriptor and results go through
// globals. They are atomic because handlers can run on several threads at once.
std::atomic<int> handler_fd{-1};
std::atomic<int> handler_failures{0};
std::atomic<int> handler_calls{0};

// errno is saved and restored because the handler may interrupt code that is between a failed call
// and its look at errno. The call is counted after its request returns, so once the threads are
// joined the count equals the reads made.
void request_from_handler(int) {
    const int saved = errno;
    CardRecord record = base_window_record(2);
    if (ioctl(handler_fd.load(), cmd::kWordRead, &record) != 0) handler_failures.fetch_add(1);
    handler_calls.fetch_add(1);
    errno = saved;
}

}  // namespace

TEST_F(Device, RequestsFromSignalHandlersNeverDeadlockWithOtherThreads) {
    dqsim::set_logging(false);
    // Must be set before the handler is installed, or an early signal would make its request on
    // descriptor -1.
    handler_fd = fd_;
    struct sigaction action {};
    action.sa_handler = request_from_handler;
    action.sa_flags = SA_RESTART;
    // No other signal is blocked during the handler. SIGUSR1 itself is, as SA_NODEFER is not set,
    // so the handler does not nest on one thread but can still overlap between threads.
    sigemptyset(&action.sa_mask);
    ASSERT_EQ(sigaction(SIGUSR1, &action, nullptr), 0);

    std::atomic<bool> stop{false};
    std::atomic<long> worker_requests{0};
    const auto work = [&] {
        while (!stop.load()) {
            CardRecord record = base_window_record(4);
            record.value.word = 1;
            if (ioctl(fd_, cmd::kWordWrite, &record) == 0) worker_requests.fetch_add(1);
        }
    };
    // Both workers write in a tight loop, so signals often land in the middle of a request. If a
    // handler waited for a lock held by the thread it interrupted, that thread would hang and the
    // joins below would not return.
    std::thread first(work), second(work);
    storm(SIGUSR1, {first.native_handle(), second.native_handle(), pthread_self()}, std::chrono::milliseconds(500),
          [&] { return handler_calls.load() > 0 && worker_requests.load() > 0; });
    stop = true;
    first.join();
    second.join();
    // The default action of SIGUSR1 ends the process, so it is restored only after the last signal
    // has been sent and the workers are gone.
    signal(SIGUSR1, SIG_DFL);

    EXPECT_GT(handler_calls.load(), 0);
    EXPECT_EQ(handler_failures.load(), 0);
    // Only the handler reads words and only the workers write them, so each total must match its
    // own counter exactly. The request counters advance although logging is off.
    EXPECT_EQ(dqsim::request_count(cmd::kWordRead), static_cast<uint64_t>(handler_calls.load()));
    EXPECT_EQ(dqsim::request_count(cmd::kWordWrite), static_cast<uint64_t>(worker_requests.load()));
}

namespace {

std::atomic<int> query_fd{-1};
std::atomic<long> queries{0};
std::atomic<long> reported{0};
std::atomic<long> query_failures{0};

// What the library's handler does: one query, counted when it reports.
void query_from_handler(int) {
    const int saved = errno;
    CardRecord record{};
    record.card_number = 0;
    if (ioctl(query_fd.load(), cmd::kIrqQuery, &record) != 0) query_failures.fetch_add(1);
    if (record.irq_pending == 1) reported.fetch_add(1);
    queries.fetch_add(1);
    errno = saved;
}

// ASSERT_EQ can only return from a void function. A failure here ends this helper and marks the
// test failed, but the caller carries on.
void handle(int signal_number, void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    ASSERT_EQ(sigaction(signal_number, &action, nullptr), 0);
}

}  // namespace

// The query is answered without the lock, so it may land on a thread in the
// middle of any other request: it must neither wait for that request nor
// lose, repeat or tear anything, in the count or in the log.
TEST_F(Device, InterruptQueriesFromASignalStormLoseRepeatAndTearNothing) {
    // The order matters: the handler needs the descriptor, and it must be in place before FASYNC
    // is set, because an unhandled SIGIO ends the process.
    query_fd = fd_;
    handle(SIGIO, query_from_handler);
    ASSERT_EQ(fcntl(fd_, F_SETOWN, getpid()), 0);
    ASSERT_EQ(fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | FASYNC), 0);
    // Unmasks all eight lines of port 0 and sets the card's interrupt enable register. Together
    // with the driver's enable request below, this lets source 0 raise interrupts.
    for (const auto &[offset, value] : {std::pair<uint16_t, uint16_t>{38, 0xff}, {118, 1}}) {
        CardRecord record = base_window_record(offset);
        record.value.byte = static_cast<uint8_t>(value);
        ASSERT_EQ(ioctl(fd_, cmd::kByteWrite, &record), 0);
    }
    CardRecord enable{};
    ASSERT_EQ(ioctl(fd_, cmd::kIrqEnable, &enable), 0);

    std::atomic<bool> stop{false};
    std::atomic<long> worker_failures{0};
    // Each worker writes its own offset as the value, so a log entry whose value and offset differ
    // must mix two requests.
    const auto work = [&](uint16_t offset) {
        while (!stop.load()) {
            CardRecord record = base_window_record(offset);
            record.value.word = offset;
            if (ioctl(fd_, cmd::kWordWrite, &record) != 0) worker_failures.fetch_add(1);
        }
    };
    std::thread first(work, 4), second(work, 6);
    std::atomic<long> fired{0};
    std::thread firing([&] {
        for (; !stop.load(); fired.fetch_add(1)) dqsim::fire_interrupt(0, 0);
    });
    storm(SIGIO, {first.native_handle(), second.native_handle(), pthread_self()}, std::chrono::milliseconds(500),
          [&] { return fired.load() > 0; });
    // All three threads are joined before the raised count is read. With the firing thread gone
    // the count is final and can be compared exactly.
    stop = true;
    for (std::thread *thread : {&first, &second, &firing}) thread->join();

    // What is still unreported goes to queries made here.
    const uint64_t raised = dqsim::interrupt_counts(0).raised;
    const auto patience = std::chrono::steady_clock::now() + kPatience;
    // raise returns only after the handler has run on this thread, so each pass makes one more
    // query. The time limit keeps a lost interrupt from looping here forever.
    while (static_cast<uint64_t>(reported.load()) < raised && std::chrono::steady_clock::now() < patience)
        raise(SIGIO);
    // Notification is switched off before the handler is removed. SIGIO is then ignored instead of
    // set to its default, so that a late signal cannot end the process.
    ASSERT_EQ(fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) & ~FASYNC), 0);
    signal(SIGIO, SIG_IGN);

    EXPECT_GT(raised, 0u);
    // A smaller number would mean a lost interrupt, a larger one an interrupt reported twice. The
    // next check compares the simulator's own count as well.
    EXPECT_EQ(static_cast<uint64_t>(reported.load()), raised);
    EXPECT_EQ(dqsim::interrupt_counts(0).reported, raised);
    EXPECT_EQ(query_failures.load(), 0);
    EXPECT_EQ(worker_failures.load(), 0);
    EXPECT_EQ(dqsim::request_count(cmd::kIrqQuery), static_cast<uint64_t>(queries.load()));
    // The byte writes and the enable request of the set-up would fail the command check, so the
    // test relies on the storm having pushed them out of the log.
    for (const dqsim::Request &r : dqsim::requests()) {
        const bool query = r.command == cmd::kIrqQuery;
        ASSERT_TRUE(query || r.command == cmd::kWordWrite) << std::hex << r.command;
        ASSERT_EQ(r.result, 0);
        // A torn entry would mix the fields of two requests.
        if (query) {
            // The handler leaves the base address at zero while the workers fill it in, which
            // tells the two kinds of record apart.
            EXPECT_EQ(r.in.base_address, 0u);
            EXPECT_LE(r.out.irq_pending, 1);
        } else {
            EXPECT_EQ(r.in.base_address, dqsim::default_base_address(0));
            EXPECT_EQ(r.in.value.word, r.in.reg_offset);
        }
    }
}

// A service thread may still make requests while the process runs its exit
// handlers and static destructors: every part of the card must still be
// there (ThreadSanitizer sees a destroyed one).
TEST(Exit, RequestsWhileTheProcessExitsReachEveryPartOfTheCard) {
    // The body runs in a child process, which must end with status 0. A crash during exit, or the
    // exit with status 1 below, fails the test.
    EXPECT_EXIT(
        {
            dqsim::reset();
            const int fd = open("/dev/DQ76180B", O_RDWR);
            static std::atomic<long> served{0};
            std::thread([fd] {
                // Registers of the TTL, timer/counter, analog and interrupt parts.
                const struct {
                    int width;
                    uint16_t offset;
                } registers[] = {{1, 0}, {2, 14}, {2, 176}, {1, 38}};
                // The loop never ends and its thread is detached, so it is still making requests
                // while std::exit runs the handlers and destructors.
                for (;;) {
                    for (const auto &r : registers) {
                        CardRecord record = base_window_record(r.offset);
                        ioctl(fd, r.width == 1 ? cmd::kByteRead : cmd::kWordRead, &record);
                    }
                    served.fetch_add(1);
                }
            }).detach();
            const auto until = std::chrono::steady_clock::now() + kPatience;
            while (served.load() < 100 && std::chrono::steady_clock::now() < until) std::this_thread::yield();
            if (served.load() < 100) {
                std::fprintf(stderr, "the requests stopped after %ld rounds\n", served.load());
                std::exit(1);
            }
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

// The variable is read at the first open, so these tests need a process in which no reset or open
// has come before.
TEST(Settings, EnvironmentConfiguresTheFirstOpenWhenNoTestDid) {
    // No reset(): this process is configured the way the launcher does it.
    setenv("DQ76180B_SIM", "cards=2,7 count=5 clock=manual", 1);
    const int fd = open("/dev/DQ76180B", O_RDWR);
    ASSERT_GE(fd, 0);
    CardRecord record{};
    ASSERT_EQ(ioctl(fd, cmd::kCardCount, &record), 0);
    // The reported count follows the count= word and not the two cards listed, so the driver can
    // claim more cards than it enumerates.
    EXPECT_EQ(record.value.byte, 5);
    for (int index : {0, 1}) {
        // The request passes the index in the byte value and gets back the card's number: index 0
        // gives 2, index 1 gives 7. The window address follows the index, not the number.
        record.value.byte = static_cast<uint8_t>(index);
        ASSERT_EQ(ioctl(fd, cmd::kEnumerate, &record), 0);
        EXPECT_EQ(record.card_number, index == 0 ? 2u : 7u);
        EXPECT_EQ(record.base_address, dqsim::default_base_address(index));
    }
    record.value.byte = 2;
    EXPECT_EQ(ioctl(fd, cmd::kEnumerate, &record), -1);
    close(fd);
}

TEST(Settings, MissingNodeFromTheEnvironment) {
    setenv("DQ76180B_SIM", "node=missing", 1);
    EXPECT_EQ(DQ76180B_initial(), ERR_OPEN_DEVICE);
}

TEST(Settings, RefusedEnvironmentIsReportedAndTheProgramGoesOnWithTheDefaultSetUp) {
    // Valid words before and after the refused one: none of them is applied.
    setenv("DQ76180B_SIM", "cards=0,3 count=300 clock=manual", 1);
    ::testing::internal::CaptureStderr();
    // The complaint is written during this open, so the capture has to surround it. It is ended
    // before the assertion, so a failed open does not leave stderr captured.
    const int fd = open("/dev/DQ76180B", O_RDWR);
    const std::string complaint = ::testing::internal::GetCapturedStderr();
    ASSERT_GE(fd, 0);
    EXPECT_EQ(complaint, "DQ76180B_SIM: count=300: count 300 is above 255; accepted: count=0 to 255, the card count "
                         "the driver reports; going on with the default set-up\n");
    CardRecord record{};
    ASSERT_EQ(ioctl(fd, cmd::kCardCount, &record), 0);
    EXPECT_EQ(record.value.byte, 1);
    record.value.byte = 1;
    // Index 1 would exist if cards=0,3 had been applied. Its refusal shows that the valid word
    // before the bad one was dropped too.
    EXPECT_EQ(ioctl(fd, cmd::kEnumerate, &record), -1);
    EXPECT_EQ(dq76180b_sim_advance(1), -1) << "the default real-time clock, not clock=manual";
    close(fd);
}
