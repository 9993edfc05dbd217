// SPDX-License-Identifier: MIT
// Runs a call with standard output thrown away: the library's start-up and
// close lines would only clutter a benchmark's tables.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

template <typename Call>
auto with_quiet_stdout(Call call) {
    std::fflush(stdout);
    const int saved = dup(STDOUT_FILENO);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    const auto result = call();
    std::fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    close(null);
    return result;
}
