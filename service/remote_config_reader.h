// SPDX-License-Identifier: MIT
// The reader of [remote] and [[token]], for the configuration's reader.
#pragma once

#include <string>

#include <toml++/toml.h>

#include "config_faults.h"
#include "remote_config.h"

namespace dq76180bd {

// Reads the top-level key `key` ("remote" or "token") into `remote`; false
// for any other key.
bool read_remote_key(const std::string &key, const toml::node &item, dq76180b::ConfigFaults &faults, RemoteConfig &remote);
// The checks across keys, once the whole file is read; `root` for the lines.
void check_remote(const toml::table &root, const RemoteConfig &remote, dq76180b::ConfigFaults &faults);

}  // namespace dq76180bd
