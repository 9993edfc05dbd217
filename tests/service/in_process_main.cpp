// SPDX-License-Identifier: MIT
// The library's tests, run through the card service in the same process.
#include <cstdlib>
#include <string>

#include <unistd.h>

#include <gtest/gtest.h>

extern "C" bool dq76180bd_test_start(const char *socket_path);
extern "C" void dq76180bd_test_stop();

namespace {

class InProcessService : public ::testing::Environment {
public:
    void SetUp() override {
        // A socket file already at this path would make the listen fail, since a Unix socket
        // cannot be bound to an existing name.
        unlink(socket_.c_str());
        ASSERT_TRUE(dq76180bd_test_start(socket_.c_str())) << "cannot listen on " << socket_;
        // Reached only after a successful start, as a failed ASSERT_TRUE returns from SetUp; the
        // final 1 replaces an address inherited from the environment.
        setenv("DQ76180B_SERVICE", ("unix:" + socket_).c_str(), 1);
    }
    void TearDown() override {
        dq76180bd_test_stop();
        unlink(socket_.c_str());
    }

private:
    std::string socket_ = "/tmp/dq76180bd-test-" + std::to_string(getpid()) + ".sock";
};

}  // namespace

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new InProcessService);
    return RUN_ALL_TESTS();
}
