// SPDX-License-Identifier: MIT
// Stands in for the kernel driver: takes open, ioctl, fcntl and close for
// "/dev/DQ76180B" and the descriptors it handed out, and passes every other
// call to the C library untouched. It also watches the signal handlers the
// process installs (see lock.cpp).
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdarg>
#include <cstring>

#include "sim_core.h"

extern "C" {
int __open_2(const char *path, int flags);
int __open64_2(const char *path, int flags);
int __openat_2(int dirfd, const char *path, int flags);
int __openat64_2(int dirfd, const char *path, int flags);
int __ioctl_time64(int fd, unsigned long request, ...);
int fcntl64(int fd, int command, ...);
int __sigaction(int signal_number, const struct sigaction *action, struct sigaction *old_action);
}

namespace {

constexpr char kDevicePath[] = "/dev/DQ76180B";

bool is_device(const char *path) {
    return path != nullptr && std::strcmp(path, kDevicePath) == 0;
}

bool takes_mode(int flags) {
    return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
}

template <typename Function>
Function next(const char *name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

using OpenFunction = int (*)(const char *, int, ...);
using OpenAtFunction = int (*)(int, const char *, int, ...);
using IoctlFunction = int (*)(int, unsigned long, ...);
using FcntlFunction = int (*)(int, int, ...);
using CloseFunction = int (*)(int);
using Open2Function = int (*)(const char *, int);
using OpenAt2Function = int (*)(int, const char *, int);
using SignalFunction = sighandler_t (*)(int, sighandler_t);

// The C library's own functions, looked up once each.
#define NEXT(type, name)                                          \
    static const type real_##name = next<type>(#name)

int open_with(OpenFunction real, const char *path, int flags, mode_t mode) {
    if (is_device(path)) return dqsim::open_device(flags);
    return real(path, flags, mode);
}

int openat_with(OpenAtFunction real, int dirfd, const char *path, int flags, mode_t mode) {
    if (is_device(path)) return dqsim::open_device(flags);
    return real(dirfd, path, flags, mode);
}

int fcntl_with(FcntlFunction real, int fd, int command, long argument) {
    // Other descriptors never wait for the simulator's lock: the sanitizers'
    // symbolizers open and control files while a report is being made.
    int result = 0;
    if (dqsim::serves_descriptor(fd) && dqsim::control_descriptor(fd, command, argument, result)) return result;
    return real(fd, command, argument);
}

mode_t mode_argument(int flags, va_list &arguments) {
    return takes_mode(flags) ? static_cast<mode_t>(va_arg(arguments, unsigned int)) : 0;
}

// Sanitizer runtimes install their fault handlers through here while they
// start, before any instrumented code may run: this path stays plain until
// it knows that the handler is for another signal.
#define PLAIN_CODE __attribute__((no_sanitize("address", "thread", "undefined")))

PLAIN_CODE bool is_fault(int signal_number) {
    switch (signal_number) {
    case SIGSEGV: case SIGBUS: case SIGFPE: case SIGILL: case SIGTRAP: case SIGABRT: return true;
    default: return false;
    }
}

PLAIN_CODE void note_handler(int signal_number, sighandler_t handler) {
    if (handler != SIG_DFL && handler != SIG_IGN && handler != SIG_HOLD && !is_fault(signal_number))
        dqsim::handler_installed(signal_number);
}

}  // namespace

extern "C" {

int open(const char *path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = mode_argument(flags, arguments);
    va_end(arguments);
    NEXT(OpenFunction, open);
    return open_with(real_open, path, flags, mode);
}

int open64(const char *path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = mode_argument(flags, arguments);
    va_end(arguments);
    NEXT(OpenFunction, open64);
    return open_with(real_open64, path, flags, mode);
}

int openat(int dirfd, const char *path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = mode_argument(flags, arguments);
    va_end(arguments);
    NEXT(OpenAtFunction, openat);
    return openat_with(real_openat, dirfd, path, flags, mode);
}

int openat64(int dirfd, const char *path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = mode_argument(flags, arguments);
    va_end(arguments);
    NEXT(OpenAtFunction, openat64);
    return openat_with(real_openat64, dirfd, path, flags, mode);
}

// The checked variants that fortified callers use.
int __open_2(const char *path, int flags) {
    if (is_device(path)) return dqsim::open_device(flags);
    NEXT(Open2Function, __open_2);
    return real___open_2(path, flags);
}

int __open64_2(const char *path, int flags) {
    if (is_device(path)) return dqsim::open_device(flags);
    NEXT(Open2Function, __open64_2);
    return real___open64_2(path, flags);
}

int __openat_2(int dirfd, const char *path, int flags) {
    if (is_device(path)) return dqsim::open_device(flags);
    NEXT(OpenAt2Function, __openat_2);
    return real___openat_2(dirfd, path, flags);
}

int __openat64_2(int dirfd, const char *path, int flags) {
    if (is_device(path)) return dqsim::open_device(flags);
    NEXT(OpenAt2Function, __openat64_2);
    return real___openat64_2(dirfd, path, flags);
}

int ioctl(int fd, unsigned long request, ...) {
    va_list arguments;
    va_start(arguments, request);
    void *argument = va_arg(arguments, void *);
    va_end(arguments);
    // Served descriptors first: this path runs inside signal handlers.
    if (dqsim::serves_descriptor(fd)) return dqsim::serve_request(fd, request, argument);
    NEXT(IoctlFunction, ioctl);
    return real_ioctl(fd, request, argument);
}

int __ioctl_time64(int fd, unsigned long request, ...) {
    va_list arguments;
    va_start(arguments, request);
    void *argument = va_arg(arguments, void *);
    va_end(arguments);
    // Served descriptors first: this path runs inside signal handlers.
    if (dqsim::serves_descriptor(fd)) return dqsim::serve_request(fd, request, argument);
    NEXT(IoctlFunction, __ioctl_time64);
    return real___ioctl_time64(fd, request, argument);
}

int fcntl(int fd, int command, ...) {
    va_list arguments;
    va_start(arguments, command);
    const long argument = va_arg(arguments, long);
    va_end(arguments);
    NEXT(FcntlFunction, fcntl);
    return fcntl_with(real_fcntl, fd, command, argument);
}

int fcntl64(int fd, int command, ...) {
    va_list arguments;
    va_start(arguments, command);
    const long argument = va_arg(arguments, long);
    va_end(arguments);
    NEXT(FcntlFunction, fcntl64);
    return fcntl_with(real_fcntl64, fd, command, argument);
}

// The handler field of a SA_SIGINFO action shares its place with the
// three-argument one: either way it is a function unless SIG_DFL or SIG_IGN.
// The C library's own name for it needs no lookup (none is safe yet while a
// sanitizer starts).
PLAIN_CODE int sigaction(int signal_number, const struct sigaction *action, struct sigaction *old_action) {
    if (action != nullptr) note_handler(signal_number, action->sa_handler);
    return __sigaction(signal_number, action, old_action);
}

sighandler_t signal(int signal_number, sighandler_t handler) {
    note_handler(signal_number, handler);
    NEXT(SignalFunction, signal);
    return real_signal(signal_number, handler);
}

sighandler_t sigset(int signal_number, sighandler_t handler) {
    note_handler(signal_number, handler);
    NEXT(SignalFunction, sigset);
    return real_sigset(signal_number, handler);
}

int close(int fd) {
    if (dqsim::serves_descriptor(fd)) dqsim::forget_descriptor(fd);
    NEXT(CloseFunction, close);
    return real_close(fd);
}

}  // extern "C"
