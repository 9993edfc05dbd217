// SPDX-License-Identifier: MIT
// A configuration of the network listener for the tests and the benchmark:
// TLS on 127.0.0.1 (port chosen at the start) with the certificates of
// remote_certificates.sh, and one control token made here at random.
#pragma once

#include <cstdio>
#include <fstream>
#include <random>
#include <string>

#include <openssl/evp.h>

namespace dq76180b::test {

inline std::string hex(const unsigned char *bytes, std::size_t count) {
    std::string text;
    char pair[3];
    for (std::size_t i = 0; i < count; ++i) {
        std::snprintf(pair, sizeof pair, "%02x", bytes[i]);
        text += pair;
    }
    return text;
}

// Writes the configuration to `path`; the token its clients send, empty
// when the hash failed.
inline std::string write_remote_config(const std::string &path, const std::string &certificates) {
    std::random_device entropy;
    unsigned char secret[32];
    for (unsigned char &byte : secret) byte = static_cast<unsigned char>(entropy());
    const std::string token = hex(secret, sizeof secret);
    unsigned char digest[32];
    unsigned int length = 0;
    if (EVP_Digest(token.data(), token.size(), digest, &length, EVP_sha256(), nullptr) != 1) return "";
    std::ofstream(path) << "[remote]\nlisten = \"127.0.0.1:0\"\ncertificate = \"" << certificates
                        << "/good.pem\"\nprivate_key = \"" << certificates << "/good.key\"\n\n[[token]]\nname = \"suite\"\n"
                        << "sha256 = \"" << hex(digest, length) << "\"\nrole = \"control\"\n";
    return token;
}

}  // namespace dq76180b::test
