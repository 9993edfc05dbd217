// SPDX-License-Identifier: MIT
// [remote] and [[token]]: where the service listens on the network, with
// which certificate, and who may connect (see docs/remote.md).
#include "remote_config_reader.h"

#include <cerrno>
#include <cstring>
#include <set>

#include <arpa/inet.h>
#include <sys/stat.h>

namespace dq76180bd {
namespace {

// Reads [remote] and the [[token]] entries into one RemoteConfig, then checks the whole.
// read_remote_key is given the root's keys one at a time and passes each of its own to
// read_listener or read_token, which store good values and record faults. check_remote must come
// after them, since it needs both the values they stored and the table as written to tell a
// missing key from a refused one. split_listen serves the reading as well as the loopback test, so
// both take a listen text apart in the same way.
constexpr int64_t kMinKeepalive = 2;
constexpr int64_t kMaxKeepalive = 3600;

// Gives nothing both for a value that is not a string and for an unknown word; the caller words
// the fault, as the key's name differs.
std::optional<Role> parse_role(const toml::node &item) {
    const auto *text = item.as_string();
    if (text == nullptr) return std::nullopt;
    if (text->get() == "read") return Role::kRead;
    if (text->get() == "control") return Role::kControl;
    return std::nullopt;
}

// "HOST:PORT", HOST a name, an IPv4 address or a bracketed IPv6 one.
bool split_listen(const std::string &listen, std::string &host, std::string &port) {
    // The last colon is the port's, because a bracketed IPv6 address has others before it. Neither
    // side may be empty.
    const std::size_t colon = listen.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == listen.size()) return false;
    host = listen.substr(0, colon);
    port = listen.substr(colon + 1);
    // The order matters: at most five characters, then digits only, and only then stoul, which
    // therefore can neither throw nor overflow. "70000" passes the first two tests and fails the
    // third.
    if (port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos || std::stoul(port) > 65535)
        return false;
    // The brackets stay in host, and loopback_host relies on that when it compares with "[::1]".
    if (host.front() == '[') return host.size() > 2 && host.back() == ']';
    // Without brackets a colon left in the host means a bare IPv6 address: "::1:7000" would split
    // into "::1" and "7000", and is refused.
    return host.find(':') == std::string::npos;
}

bool hex_digest(const std::string &text, std::array<unsigned char, 32> &digest) {
    // With exactly 64 hexadecimal digits assured, stoul cannot throw below. Each byte takes two
    // characters, so a text that starts with "a01f" gives 160 and then 31.
    if (text.size() != 64 || text.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) return false;
    for (std::size_t i = 0; i < digest.size(); ++i)
        digest[i] = static_cast<unsigned char>(std::stoul(text.substr(2 * i, 2), nullptr, 16));
    return true;
}

// The result points into the parsed tree and lives as long as it does. On null the fault is
// already recorded under the full key.
const std::string *text_of(const toml::node &item, const std::string &key, dq76180b::ConfigFaults &faults) {
    const auto *text = item.as_string();
    if (text == nullptr || text->get().empty()) {
        faults.fault(item, key + " must be a non-empty string");
        return nullptr;
    }
    return &text->get();
}

void read_listener(const toml::node &node, RemoteConfig &remote, dq76180b::ConfigFaults &faults) {
    const auto *table = node.as_table();
    if (table == nullptr) {
        faults.fault(node, "remote must be a table: [remote]");
        return;
    }
    bool has_role = false;
    for (const auto &[name, item] : *table) {
        const std::string field(name.str());
        const std::string key = "remote." + field;
        if (field == "listen") {
            // Needed only for the check; remote.listen keeps the text whole.
            std::string host, port;
            if (const std::string *listen = text_of(item, key, faults)) {
                if (split_listen(*listen, host, port))
                    remote.listen = *listen;
                else
                    faults.fault(item, key + " must be \"HOST:PORT\" (an IPv6 address in brackets)");
            }
        } else if (field == "certificate" || field == "private_key" || field == "client_ca") {
            // The three files share these checks, and the path is stored only after the last one.
            // A refused path therefore leaves its field unset.
            const std::string *path = text_of(item, key, faults);
            if (path == nullptr) continue;
            if (path->front() != '/') {
                faults.fault(item, key + " must be an absolute path");
                continue;
            }
            struct stat file {};
            if (stat(path->c_str(), &file) != 0) {
                faults.fault(item, key + ": cannot read " + *path + ": " + std::strerror(errno));
                continue;
            }
            // The key stays the service's own: a copy anyone could read is a leaked key.
            if (field == "private_key" && (file.st_mode & (S_IRGRP | S_IROTH)) != 0) {
                faults.fault(item, key + ": " + *path + " is readable by group or others (chmod 600 it)");
                continue;
            }
            (field == "certificate" ? remote.certificate : field == "private_key" ? remote.private_key : remote.client_ca) =
                *path;
        } else if (field == "client_role") {
            has_role = true;
            if (const auto role = parse_role(item))
                remote.client_role = *role;
            else
                faults.fault(item, key + " must be \"read\" or \"control\"");
        } else if (field == "keepalive_seconds") {
            if (const auto seconds = faults.integer(item, key, kMinKeepalive, kMaxKeepalive))
                remote.keepalive_seconds = static_cast<unsigned>(*seconds);
        } else if (field == "plain") {
            const auto *value = item.as_boolean();
            if (value == nullptr)
                faults.fault(item, key + " must be true or false");
            else
                remote.plain = value->get();
        } else {
            faults.fault(item, "unknown key " + key);
        }
    }
    // Asks the table, not remote.client_ca, so a client_ca refused above does not bring a second
    // fault here.
    if (has_role && table->get("client_ca") == nullptr) faults.fault(node, "remote.client_role needs remote.client_ca");
}

void read_token(const toml::node &node, RemoteConfig &remote, dq76180b::ConfigFaults &faults) {
    const auto *table = node.as_table();
    if (table == nullptr) {
        faults.fault(node, "each [[token]] must be a table");
        return;
    }
    TokenEntry entry;
    // Presence of name, sha256 and role, in that order. A bad value counts as present, which keeps
    // the "needs" fault for keys that are really absent.
    bool has[3] = {};
    for (const auto &[name, item] : *table) {
        const std::string field(name.str());
        if (field == "name") {
            const std::string *text = text_of(item, "token.name", faults);
            has[0] = true;
            if (text == nullptr) continue;
            if (text->size() > 32 || text->find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789._-") !=
                                         std::string::npos)
                faults.fault(item, "token.name must be at most 32 letters, digits, '.', '_' or '-'");
            else
                entry.name = *text;
        } else if (field == "sha256") {
            has[1] = true;
            const auto *text = item.as_string();
            if (text == nullptr || !hex_digest(text->get(), entry.sha256))
                faults.fault(item, "token.sha256 must be 64 hexadecimal digits: printf %s \"$TOKEN\" | sha256sum");
        } else if (field == "role") {
            has[2] = true;
            if (const auto role = parse_role(item))
                entry.role = *role;
            else
                faults.fault(item, "token.role must be \"read\" or \"control\"");
        } else {
            faults.fault(item, "unknown key token." + field);
        }
    }
    if (!has[0] || !has[1] || !has[2]) faults.fault(node, "a [[token]] needs name, sha256 and role");
    // Compares with the tokens read before this one, so a clash is reported at the later entry. An
    // entry left without a name skips the name comparison. Equal digests mean the same secret,
    // which could not tell the two entries apart.
    for (const TokenEntry &other : remote.tokens) {
        if (!entry.name.empty() && other.name == entry.name) faults.fault(node, "token " + entry.name + " is declared twice");
        if (other.sha256 == entry.sha256 && has[1]) faults.fault(node, "two tokens have the same sha256");
    }
    // Kept even after a fault, so that later entries are compared with it too.
    remote.tokens.push_back(entry);
}

}  // namespace

// The words are those parse_role accepts; the two must stay in step.
const char *role_name(Role role) {
    return role == Role::kControl ? "control" : "read";
}

// Decides by the text alone, with no name lookup, so "localhost:7000" is not taken as loopback. A
// text that does not split gives false.
bool loopback_host(const std::string &listen) {
    std::string host, port;
    if (!split_listen(listen, host, port)) return false;
    in_addr v4{};
    if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    // IPv6 is compared as written; a longer spelling of the same address gives false.
    return host == "[::1]";
}

// True means that the key belongs here, even if its value was faulty; false leaves the key to the
// caller.
bool read_remote_key(const std::string &key, const toml::node &item, dq76180b::ConfigFaults &faults, RemoteConfig &remote) {
    if (key == "remote") {
        read_listener(item, remote, faults);
    } else if (key == "token") {
        const auto *list = item.as_array();
        if (list == nullptr) {
            faults.fault(item, "token must be an array of tables: [[token]]");
            return true;
        }
        for (const auto &token : *list) read_token(token, remote, faults);
    } else {
        return false;
    }
    return true;
}

void check_remote(const toml::table &root, const RemoteConfig &remote, dq76180b::ConfigFaults &faults) {
    const toml::node *node = root.get("remote");
    // Without [remote] there is nothing to require, and a remote that is not a table was reported
    // by read_listener.
    if (node == nullptr || node->as_table() == nullptr) return;
    const toml::table &table = *node->as_table();
    if (table.get("listen") == nullptr) faults.fault(*node, "[remote] needs listen = \"HOST:PORT\"");
    if (remote.plain) {
        // listen is unset when it was missing or malformed. Both are reported elsewhere, so the
        // loopback test is skipped.
        if (remote.listen && !loopback_host(*remote.listen))
            faults.fault(*table.get("plain"), "remote.plain is for tests on the loopback address only: listen on 127.0.0.1");
        return;
    }
    // Looks for the keys, not the stored paths, so a certificate refused for its file is not also
    // called missing.
    for (const char *needed : {"certificate", "private_key"})
        if (table.get(needed) == nullptr) faults.fault(*node, std::string("[remote] needs ") + needed + " (TLS is always on)");
}

}  // namespace dq76180bd
