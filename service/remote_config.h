// SPDX-License-Identifier: MIT
// The service's network listener as its configuration declares it
// ([remote] and [[token]] in the service's file), read by config_remote.cpp.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace dq76180bd {

// What a remote client may do: read changes nothing on the card (reads,
// watching interrupts, asking who holds a lock); control may do anything.
enum class Role { kRead, kControl };

const char *role_name(Role role);

struct TokenEntry {
    std::string name;
    std::array<unsigned char, 32> sha256{};  // of the token as the client sends it
    Role role = Role::kRead;
};

struct RemoteConfig {
    std::optional<std::string> listen;  // "HOST:PORT"; none: no network listener
    std::string certificate;
    std::string private_key;
    std::string client_ca;  // empty: no client certificates
    Role client_role = Role::kRead;
    unsigned keepalive_seconds = 20;
    bool plain = false;  // no TLS: loopback only, for tests
    std::vector<TokenEntry> tokens;
};

// True for an address of the loopback network: 127.0.0.0/8 or [::1].
bool loopback_host(const std::string &listen);

}  // namespace dq76180bd
