// SPDX-License-Identifier: MIT
// The null driver: one card (number 0 at index 0, at the simulator's default
// addresses); every other request succeeds and hands the record back as it
// came, so reads return what the caller put in the record.
#include "null_driver.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstring>

namespace null_driver {
namespace {

using namespace dq76180b;

constexpr uint32_t kBaseAddress = 0xe000;  // where the simulator puts index 0
constexpr uint32_t kTcAddress = 0xe100;
constexpr int kMaxDescriptors = 8;

std::atomic<bool> in_use{false};
// -1 marks a free slot. Closing a descriptor does not free its slot, only use(false) does, so at
// most eight opens succeed in between.
std::atomic<int> descriptors[kMaxDescriptors] = {-1, -1, -1, -1, -1, -1, -1, -1};

// Plain variables, unlike the atomics above: no other thread may make requests while a capture
// starts, runs or stops.
bool capturing = false;
Request captured[kMaxCaptured];
size_t captured_count = 0;

bool is_device(const char *path) {
    return path != nullptr && std::strcmp(path, "/dev/DQ76180B") == 0;
}

// Tested on every ioctl of the process, so the flag comes first and spares the scan while the
// driver is off.
bool ours(int fd) {
    if (!in_use.load(std::memory_order_relaxed)) return false;
    for (const std::atomic<int> &d : descriptors)
        if (d.load(std::memory_order_relaxed) == fd) return true;
    return false;
}

int answer(unsigned long command, CardRecord &record) {
    // Copied before the answer below changes the record. Once 64 are held, further requests are
    // still answered but not kept.
    if (capturing && captured_count < kMaxCaptured) captured[captured_count++] = Request{command, record};
    if (command == cmd::kCardCount) {
        record.value.byte = 1;
    } else if (command == cmd::kEnumerate) {
        // The byte carries the index asked for: 0 gives the card, 1 or more fails with ENODEV.
        if (record.value.byte != 0) {
            errno = ENODEV;
            return -1;
        }
        record.card_number = 0;
        record.base_address = kBaseAddress;
        record.tc_address = kTcAddress;
    }
    return 0;
}

int open_descriptor() {
    // A real kernel descriptor, so its number cannot clash with another open file and plain
    // close() works on it.
    const int fd = memfd_create("null driver", MFD_CLOEXEC);
    for (std::atomic<int> &d : descriptors) {
        // Set anew for each slot, because a failed exchange overwrites it with the value found
        // there.
        int free = -1;
        if (d.compare_exchange_strong(free, fd)) return fd;
    }
    errno = EMFILE;
    return -1;
}

template <typename Function>
Function next(const char *name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

}  // namespace

void use(bool on) {
    in_use.store(on);
    if (!on)
        for (std::atomic<int> &d : descriptors) d.store(-1);
}

void start_capture() {
    captured_count = 0;
    capturing = true;
}

size_t stop_capture(Request (&requests)[kMaxCaptured]) {
    capturing = false;
    // Copies the whole array; entries from the returned count on may be left from an earlier
    // capture.
    std::memcpy(requests, captured, sizeof captured);
    return captured_count;
}

}  // namespace null_driver

extern "C" {

int open(const char *path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    // The caller passes a mode only with O_CREAT; reading an absent argument would be undefined.
    const mode_t mode = (flags & O_CREAT) ? static_cast<mode_t>(va_arg(arguments, unsigned int)) : 0;
    va_end(arguments);
    if (null_driver::in_use.load() && null_driver::is_device(path))
        return null_driver::open_descriptor();
    // Looked up once, on the first call passed on.
    static const auto real_open = null_driver::next<int (*)(const char *, int, ...)>("open");
    return real_open(path, flags, mode);
}

int ioctl(int fd, unsigned long request, ...) {
    va_list arguments;
    va_start(arguments, request);
    void *argument = va_arg(arguments, void *);
    va_end(arguments);
    if (null_driver::ours(fd)) return null_driver::answer(request, *static_cast<dq76180b::CardRecord *>(argument));
    static const auto real_ioctl = null_driver::next<int (*)(int, unsigned long, ...)>("ioctl");
    return real_ioctl(fd, request, argument);
}

}  // extern "C"
