// SPDX-License-Identifier: MIT
// The request log when a writer is held up between taking its place and
// writing its entry, as a preempted query is: built with the simulator's
// objects, which give the two steps apart (sim/testing/log_writer.h). The
// log is read through the public C API only.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "dq76180b/driver.hpp"
#include "dq76180b_sim.h"
#include "irq_support.h"
#include "log_writer.h"

namespace {

namespace cmd = dq76180b::cmd;

// Writes the words 0, 1, ... to register 0 of card 0, a request each.
void write_words(int fd, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        dq76180b::CardRecord record{};
        record.base_address = dq76180b_sim_default_base_address(0);
        record.tc_address = dq76180b_sim_default_tc_address(0);
        record.value.word = static_cast<uint16_t>(i);
        ASSERT_EQ(ioctl(fd, cmd::kWordWrite, &record), 0);
    }
}

// The log holds exactly the latest writes, 10 and on, in order.
bool holds_the_latest_writes() {
    std::vector<dq76180b_sim_request> log(DQ76180B_SIM_LOG_CAPACITY);
    if (dq76180b_sim_requests(log.data(), log.size()) != log.size()) return false;
    for (size_t i = 0; i < log.size(); ++i) {
        dq76180b::CardRecord in;
        std::memcpy(&in, log[i].in, sizeof in);
        if (log[i].command != cmd::kWordWrite || in.value.word != static_cast<uint16_t>(i + 10)) return false;
    }
    return true;
}

}  // namespace

// Its entry must neither go over the newer one in its place nor leave
// readers waiting for that one.
TEST(RequestLog, AnEntryWrittenAfterTheLogWentRoundIsDropped) {
    ASSERT_EQ(dq76180b_sim_reset(nullptr), 0);
    dq76180b_sim_set_logging(1);
    const int fd = open("/dev/DQ76180B", O_RDWR);
    ASSERT_GE(fd, 0);
    const uint64_t held = dqtest::log_writer::reserve();
    write_words(fd, DQ76180B_SIM_LOG_CAPACITY + 10);
    dqtest::log_writer::write_query(held);
    // Read in a child: a reader that never returns holds the lock there.
    const pid_t child = fork();
    if (child == 0) _exit(holds_the_latest_writes() ? 0 : 1);
    ASSERT_GT(child, 0);
    int status = -1;
    const bool ended = dqtest::wait_until([&] { return waitpid(child, &status, WNOHANG) == child; });
    if (!ended) {
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
    }
    close(fd);
    ASSERT_TRUE(ended) << "the reader still waits for the entry that the late one went over";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the latest entries are not all as written";
}
