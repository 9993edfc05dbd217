// SPDX-License-Identifier: MIT
#include "tool_test_support.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <sstream>

#include "tool.h"

// Runs the tool for the tests in two ways and returns status, output and errors as a ToolRun.
// run_tool calls it in this process with string streams, while ToolProcess spawns the binary and
// reads its pipes. read_some is the one place that reads them: it appends to run_, and
// wait_for_lines and finish call it until their condition or deadline is met. A pid_ or descriptor
// of -1 means there is nothing left to signal, read or close.
extern char **environ;

namespace dqtool {
namespace {

// Deadlines use the monotonic clock, so setting the system time neither shortens nor stretches a
// wait.
double monotonic_now() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

}  // namespace

// parse throws unless the output is exactly one JSON document, so stray text on standard output
// fails the test.
nlohmann::json ToolRun::json() const { return nlohmann::json::parse(out); }

std::vector<nlohmann::json> ToolRun::json_lines() const {
    std::vector<nlohmann::json> documents;
    for (const std::string &line : lines()) documents.push_back(nlohmann::json::parse(line));
    return documents;
}

// A last line without a newline still counts as a line, and a final newline adds no empty one.
std::vector<std::string> ToolRun::lines() const {
    std::vector<std::string> result;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) result.push_back(line);
    return result;
}

// The list is built at the first call, so it is ready however early a parameterized suite asks for
// it.
const std::vector<int> &stop_signals() {
    static const std::vector<int> numbers = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM};
    return numbers;
}

// Gives SIGINT as INT, which suits a test name. An unknown number yields a null pointer, so
// stop_signals() may hold only real signals.
std::string signal_name(const ::testing::TestParamInfo<int> &info) { return sigabbrev_np(info.param); }

ToolRun run_tool(const std::vector<std::string> &args, bool err_terminal, bool out_too) {
    std::vector<const char *> argv{"dq76180b"};
    for (const std::string &arg : args) argv.push_back(arg.c_str());
    std::ostringstream out, err;
    ToolRun run;
    run.status =
        dq76180b::tool::run_tool(static_cast<int>(argv.size()), argv.data(), out, err, err_terminal, out_too);
    run.out = out.str();
    run.err = err.str();
    return run;
}

void ToolTest::power_up(const std::vector<uint32_t> &numbers, bool real_time_clock) {
    // A failed ASSERT_ only leaves power_up. Called from SetUp it makes GoogleTest skip the test
    // body; called from a test body, that body goes on.
    ASSERT_EQ(dq76180b_sim_reset_cards(numbers.data(), numbers.size()), 0);
    ASSERT_EQ(dq76180b_sim_set_real_time_clock(real_time_clock ? 1 : 0), 0);
}

ToolProcess::ToolProcess(const std::vector<std::string> &args, const std::string &settings,
                         const std::string &output_path) {
    std::vector<std::string> env_strings;
    for (char **entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        // The three variables set below are dropped from the inherited environment, since with two
        // entries of one name it is open which one the child finds.
        if (text.rfind("DQ76180B_SIM=", 0) != 0 && text.rfind("LD_PRELOAD=", 0) != 0 &&
            text.rfind("ASAN_OPTIONS=", 0) != 0)
            env_strings.push_back(text);
    }
    env_strings.push_back("DQ76180B_SIM=" + settings);
    env_strings.push_back(std::string("LD_PRELOAD=") + DQ76180B_SIM_LIBRARY);
    // The sanitizer runtime comes first in the binary; the preload is fine.
    env_strings.push_back("ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=1:abort_on_error=1");
    // The pointers are taken only after the last push_back, because a growing vector moves its
    // strings.
    std::vector<char *> env;
    for (std::string &text : env_strings) env.push_back(text.data());
    env.push_back(nullptr);
    std::vector<std::string> arg_strings{DQ76180B_TOOL_BINARY};
    arg_strings.insert(arg_strings.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (std::string &text : arg_strings) argv.push_back(text.data());
    argv.push_back(nullptr);

    // O_CLOEXEC keeps the original pipe ends out of the child, and the dup2 copies lose the flag.
    // If the child held a reading end of its own, close_output() would not make its writes fail.
    int out_pipe[2], err_pipe[2];
    // After a failure pid_, out_ and err_ are still -1, and finish() returns status -1 with no
    // output.
    if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The path is opened without O_CREAT, so it must exist. The output then bypasses the pipe and
    // run_.out stays empty.
    if (output_path.empty())
        posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
    else
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output_path.c_str(), O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], STDERR_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // The child starts with default signal handling, whatever the test set.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    // A spawned program inherits blocked and ignored signals. Without the empty mask and the
    // defaults, a signal ignored by the test runner could be ignored by the child too.
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    if (posix_spawn(&pid_, argv[0], &actions, &attributes, argv.data(), env.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // The parent must give up its writing ends, or the pipes would never reach their end and
    // finish() would wait until its deadline.
    close(out_pipe[1]);
    close(err_pipe[1]);
    out_ = out_pipe[0];
    err_ = err_pipe[0];
}

ToolProcess::~ToolProcess() {
    // Covers a test that left early through an ASSERT_. The check matters: kill with -1 would
    // reach every process the user may signal.
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) close(out_);
    if (err_ >= 0) close(err_);
}

// Reads what is there (or waits up to timeout_s for something); false once
// both pipes are at their end.
bool ToolProcess::read_some(double timeout_s) {
    // poll skips negative descriptors and reports no events for them, so a closed pipe can stay in
    // the array.
    pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
    // A timeout or an interrupted poll is no end: the result only says whether a pipe is still
    // open.
    if (poll(fds, 2, static_cast<int>(timeout_s * 1000)) <= 0) return out_ >= 0 || err_ >= 0;
    char buffer[4096];
    int *descriptors[2] = {&out_, &err_};
    std::string *texts[2] = {&run_.out, &run_.err};
    for (int i = 0; i < 2; ++i) {
        // A pipe whose writer is gone may report POLLHUP without POLLIN. It must still be read,
        // since the read of 0 bytes is what closes it.
        if (*descriptors[i] < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        const ssize_t got = read(*descriptors[i], buffer, sizeof buffer);
        if (got > 0) {
            texts[i]->append(buffer, static_cast<size_t>(got));
        } else {
            close(*descriptors[i]);
            *descriptors[i] = -1;
        }
    }
    return out_ >= 0 || err_ >= 0;
}

bool ToolProcess::wait_for_lines(size_t count, double timeout_s) {
    const double until = monotonic_now() + timeout_s;
    // Counts newlines from the start of the run, not since the last call, and a line received in
    // part does not count.
    while (static_cast<size_t>(std::count(run_.out.begin(), run_.out.end(), '\n')) < count) {
        if (monotonic_now() > until || !read_some(0.05)) return false;
    }
    return true;
}

void ToolProcess::close_output() {
    if (out_ >= 0) close(out_);
    // With -1 poll passes over the pipe, and the destructor cannot close a descriptor number that
    // was given out again. Text read before stays in run_.
    out_ = -1;
}

void ToolProcess::signal(int number) {
    if (pid_ > 0) kill(pid_, number);
}

ToolRun ToolProcess::finish(double timeout_s) {
    const double until = monotonic_now() + timeout_s;
    // Both pipes are drained before waitpid, since a child blocked on a full pipe would never
    // exit.
    while (read_some(0.05) && monotonic_now() < until) {
    }
    int status = 0;
    // Past the deadline the child is killed, so the waitpid below cannot hang.
    if (pid_ > 0 && monotonic_now() >= until) kill(pid_, SIGKILL);
    if (pid_ > 0 && waitpid(pid_, &status, 0) == pid_) {
        // Death by a signal is reported as in a shell: SIGKILL gives 128 + 9 = 137.
        run_.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        pid_ = -1;
    }
    return run_;
}

}  // namespace dqtool
