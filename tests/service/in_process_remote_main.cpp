// SPDX-License-Identifier: MIT
// The library's tests through the card service in the same process, every
// call over TCP and TLS on 127.0.0.1 with a token: the certificates of
// remote_certificates.sh in DQ76180B_TEST_CERTIFICATES, a token made here.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>

#include <unistd.h>

#include <gtest/gtest.h>
#include <openssl/evp.h>

extern "C" bool dq76180bd_test_start_remote(const char *socket_path, const char *config_path, int *port);
extern "C" void dq76180bd_test_stop();

namespace {

std::string hex(const unsigned char *bytes, std::size_t count) {
    std::string text;
    char pair[3];
    for (std::size_t i = 0; i < count; ++i) {
        std::snprintf(pair, sizeof pair, "%02x", bytes[i]);
        text += pair;
    }
    return text;
}

class RemoteService : public ::testing::Environment {
public:
    void SetUp() override {
        const char *certificates = std::getenv("DQ76180B_TEST_CERTIFICATES");
        ASSERT_NE(certificates, nullptr) << "DQ76180B_TEST_CERTIFICATES names no directory";
        std::random_device entropy;
        unsigned char secret[32];
        for (unsigned char &byte : secret) byte = static_cast<unsigned char>(entropy());
        const std::string token = hex(secret, sizeof secret);
        unsigned char digest[32];
        unsigned int length = 0;
        ASSERT_EQ(EVP_Digest(token.data(), token.size(), digest, &length, EVP_sha256(), nullptr), 1);
        const std::string dir = certificates;
        std::ofstream(config_) << "[remote]\nlisten = \"127.0.0.1:0\"\ncertificate = \"" << dir
                               << "/good.pem\"\nprivate_key = \"" << dir << "/good.key\"\n\n[[token]]\nname = \"suite\"\n"
                               << "sha256 = \"" << hex(digest, length) << "\"\nrole = \"control\"\n";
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
