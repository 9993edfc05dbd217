// SPDX-License-Identifier: MIT
#include "log.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>

#include <sys/time.h>

namespace dq76180bd {

// Formats each message into a fixed buffer, cutting it at 1023 characters, and writes it to
// standard error as one line, stamped with local time unless JOURNAL_STREAM was set at the first
// call.
void log_line(const char *format, ...) {
    static const bool journal = std::getenv("JOURNAL_STREAM") != nullptr;
    static std::mutex mutex;
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    std::lock_guard<std::mutex> lock(mutex);
    if (journal) {
        std::fprintf(stderr, "%s\n", text);
        return;
    }
    timeval now{};
    gettimeofday(&now, nullptr);
    tm local{};
    localtime_r(&now.tv_sec, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    // Microseconds become three digits of milliseconds: 45678 prints as .045.
    std::fprintf(stderr, "%s.%03ld dq76180bd: %s\n", stamp, static_cast<long>(now.tv_usec / 1000), text);
}

}  // namespace dq76180bd
