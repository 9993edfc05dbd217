// SPDX-License-Identifier: MIT
// The library's tests through the card service in the same process, every
// call over TCP and TLS on 127.0.0.1 with a token: the certificates of
// remote_certificates.sh in DQ76180B_TEST_CERTIFICATES, a token made here.
#include <cstdlib>
#include <string>

#include <unistd.h>

#include <gtest/gtest.h>

#include "remote_test_config.h"

extern "C" bool dq76180bd_test_start_remote(const char *socket_path, const char *config_path, int *port);
extern "C" void dq76180bd_test_stop();

namespace {

class RemoteService : public ::testing::Environment {
public:
    void SetUp() override {
        const char *certificates = std::getenv("DQ76180B_TEST_CERTIFICATES");
        ASSERT_NE(certificates, nullptr) << "DQ76180B_TEST_CERTIFICATES names no directory";
        const std::string dir = certificates;
        const std::string token = dq76180b::test::write_remote_config(config_, dir);
        ASSERT_FALSE(token.empty());
        unlink(socket_.c_str());
        int port = 0;
        ASSERT_TRUE(dq76180bd_test_start_remote(socket_.c_str(), config_.c_str(), &port)) << "cannot listen";
        setenv("DQ76180B_SERVICE", ("dq76180b://127.0.0.1:" + std::to_string(port)).c_str(), 1);
        setenv("DQ76180B_TOKEN", token.c_str(), 1);
        setenv("DQ76180B_CA_FILE", (dir + "/ca.pem").c_str(), 1);
    }
    void TearDown() override {
        dq76180bd_test_stop();
        unlink(socket_.c_str());
        unlink(config_.c_str());
    }

private:
    std::string socket_ = "/tmp/dq76180bd-remote-" + std::to_string(getpid()) + ".sock";
    std::string config_ = "/tmp/dq76180bd-remote-" + std::to_string(getpid()) + ".toml";
};

}  // namespace

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new RemoteService);
    return RUN_ALL_TESTS();
}
