/* SPDX-License-Identifier: MIT */
/* dq76180b-sim: runs any program on the DQ76180B card simulator, by
 * preloading the simulator beside this launcher. Settings are checked by the
 * simulator before the program starts, so a refused one ends the launcher
 * with a status of its own. */
#define _GNU_SOURCE
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "launch_options.h"
#include "launcher_status.h"
#include "secure_program.h"
#include "simulator_library.h"

/* Turns a parsed command line into a process replacement: after locating the simulator and having
   the settings checked, it rewrites its own environment and calls execvp, which carries that
   environment into the program. The order is fixed: main hands the settings variable to the parser
   before launch unsets it, and the environment is rewritten only once the check has passed. Steps
   that can fail put a one-line reason in a message buffer owned by their caller, and fail turns it
   into a line on stderr and an exit status. */
static const char kSettingsVariable[] = "DQ76180B_SIM";

/* Option names and exit statuses are written out by hand here, so a change to the option table in
   parse_launch_options or to launcher_status.h needs the same change in this text. */
static void print_help(void) {
    printf(
        "Usage: dq76180b-sim [OPTION]... [--] PROGRAM [ARG]...\n"
        "Runs PROGRAM (looked up on PATH like any command) on the DQ76180B card\n"
        "simulator: the simulator is preloaded and serves /dev/DQ76180B inside the\n"
        "program, also where a real card and its driver are present.\n"
        "\n"
        "  -c, --cards=LIST      simulate cards with these numbers (the setting cards=LIST)\n"
        "  -s, --set=KEY=VALUE   one simulator setting; may be repeated\n"
        "      --replay=FILE     feed a recording of dq76180b ad stream (CSV or HDF5)\n"
        "                        back as its card's sampled channels (replay=FILE)\n"
        "      --replay-speed=N  on the real clock, replay N times as fast\n"
        "                        (replay_speed=N; on the manual clock each read\n"
        "                        of the results takes the next row)\n"
        "      --allow-real-driver  run PROGRAM also when the system will not preload\n"
        "                        the simulator into it (a set-user-id, set-group-id\n"
        "                        or file-capability program): it then uses the driver\n"
        "  -h, --help            show this help and exit\n"
        "  -V, --version         show the versions of the launcher and the simulator\n"
        "\n"
        "The settings are the words of DQ76180B_SIM followed by those of the options,\n"
        "in order; the simulator checks them all before PROGRAM starts.\n"
        "\n"
        "Exit status: PROGRAM's own, or\n"
        "  125  the launcher failed: a usage error, a refused setting, no simulator\n"
        "  126  PROGRAM was found but could not be run\n"
        "  127  PROGRAM was not found\n");
}

/* Hands status back so that a caller can report and return in one statement; it does not exit by
   itself. */
static int fail(int status, const char *message) {
    fprintf(stderr, "dq76180b-sim: %s\n", message);
    return status;
}

/* A sanitizer's runtime must be the first library of a process, so one the
 * user preloads stays ahead of the simulator. */
static int is_sanitizer_runtime(const char *entry, size_t length) {
    static const char *const kRuntimes[] = {"libasan", "libtsan", "liblsan", "libubsan", "libhwasan", "libmsan"};
    /* The entry is a slice of a longer list and ends at length, not at a NUL. Only the part after
       its last '/' is compared: "/usr/lib/libasan.so.8" gives "libasan.so.8", 12 characters, which
       begins with the 7 of "libasan". */
    const char *name = entry;
    for (const char *c = entry; c < entry + length; ++c)
        if (*c == '/') name = c + 1;
    const size_t name_length = length - (size_t)(name - entry);
    for (size_t i = 0; i < sizeof kRuntimes / sizeof kRuntimes[0]; ++i)
        if (name_length > strlen(kRuntimes[i]) && strncmp(name, kRuntimes[i], strlen(kRuntimes[i])) == 0) return 1;
    /* The prefix holds no separator, so strncmp cannot match across the end of the entry; memmem
       is bounded by name_length, so a "san" in a later entry does not count. */
    return strncmp(name, "libclang_rt.", 12) == 0 && memmem(name, name_length, "san", 3) != NULL;
}

/* Appends the entries of preload (separated by ':' or ' ', as the dynamic
 * loader reads them) that are, or are not, sanitizer runtimes. */
static void append_preloads(char *value, size_t size, const char *preload, int sanitizers) {
    for (const char *start = preload; *start != '\0';) {
        const size_t length = strcspn(start, ": ");
        /* Leading or doubled separators give length 0 and are skipped. The comparison relies on
           is_sanitizer_runtime returning exactly 0 or 1, so that the two passes in
           prepare_environment put each entry on one side only. */
        if (length > 0 && is_sanitizer_runtime(start, length) == sanitizers) {
            const size_t used = strlen(value);
            snprintf(value + used, size - used, "%s%.*s", used ? ":" : "", (int)length, start);
        }
        start += length;
        if (*start != '\0') ++start;
    }
}

/* The program's environment: the simulator first in LD_PRELOAD (after any
 * sanitizer runtime), the settings in DQ76180B_SIM. */
static int prepare_environment(const char *simulator, const char *settings, char *message, size_t message_size) {
    const char *preload = getenv("LD_PRELOAD");
    if (preload == NULL) preload = "";
    /* The 2 covers one more ':' and the NUL. Rejoining never needs more separators than preload
       already had: "libasan.so:libx.so" (18) with "/s/sim.so" (9) gives 29 bytes, exactly filled
       by "libasan.so:/s/sim.so:libx.so" and its NUL. */
    const size_t size = strlen(simulator) + strlen(preload) + 2;
    char *value = malloc(size);
    if (value == NULL) return snprintf(message, message_size, "out of memory"), -1;
    value[0] = '\0';
    append_preloads(value, size, preload, 1);
    const size_t used = strlen(value);
    snprintf(value + used, size - used, "%s%s", used ? ":" : "", simulator);
    append_preloads(value, size, preload, 0);
    /* With NULL settings the variable stays unset, as launch left it. */
    const int failed = setenv("LD_PRELOAD", value, 1) != 0 || (settings && setenv(kSettingsVariable, settings, 1) != 0);
    free(value);
    if (failed) return snprintf(message, message_size, "cannot set the environment: %s", strerror(errno)), -1;
    return 0;
}

static int run(char **program_argv) {
    execvp(program_argv[0], program_argv);
    /* Reached only when execvp failed; errno is saved before later library calls can change it. */
    const int error = errno;
    char message[PATH_MAX + 128];
    if (error == ENOENT || error == ENOTDIR) {
        /* A name with a '/' is not searched for on PATH, hence the different wording. */
        snprintf(message, sizeof message, "%s: %s", program_argv[0],
                 strchr(program_argv[0], '/') ? "no such file" : "command not found");
        return fail(PROGRAM_NOT_FOUND, message);
    }
    snprintf(message, sizeof message, "cannot run %s: %s", program_argv[0], strerror(error));
    return fail(PROGRAM_NOT_EXECUTABLE, message);
}

/* A simulator that cannot be found or loaded is part of the answer, not a failure, so the status
   is 0 either way. The && stops at the first failing step, whose reason is then in message. */
static int print_version(void) {
    char simulator[PATH_MAX];
    char message[PATH_MAX + 640];
    const char *version = NULL;
    printf("dq76180b-sim %s\n", DQ76180B_LAUNCHER_VERSION);
    if (find_simulator(simulator, sizeof simulator, message, sizeof message) == 0 &&
        check_simulator_settings(simulator, "", &version, message, sizeof message) == 0)
        printf("simulator %s: %s\n", version, simulator);
    else
        printf("simulator: none (%s)\n", message);
    return 0;
}

/* Returns only when the program could not be started. */
static int launch(const launch_options *options) {
    char simulator[PATH_MAX];
    char message[PATH_MAX + 640];
    const char *version = NULL;
    if (find_simulator(simulator, sizeof simulator, message, sizeof message) != 0) return fail(LAUNCHER_FAILED, message);
    /* The simulator loaded here reads nothing from the environment then. */
    unsetenv(kSettingsVariable);
    if (check_simulator_settings(simulator, options->settings ? options->settings : "", &version, message,
                                 sizeof message) != 0)
        return fail(LAUNCHER_FAILED, message);
    /* Changing LD_PRELOAD does not affect this running process, as the loader reads it at program
       start; it takes effect at the exec. */
    if (prepare_environment(simulator, options->settings, message, sizeof message) != 0)
        return fail(LAUNCHER_FAILED, message);
    /* The loader drops LD_PRELOAD for such a program without a word, and it
     * would then open the card's real driver. */
    char reason[64];
    /* A program that is not found also yields 0 here, so the exec in run reports it with status
       127. */
    if (runs_in_secure_mode(options->program_argv[0], reason, sizeof reason)) {
        snprintf(message, sizeof message,
                 "%s is %s: the system does not preload the simulator into it, so it would use the card's "
                 "driver; %s",
                 options->program_argv[0], reason,
                 options->allow_real_driver ? "running it so, as --allow-real-driver asks"
                                            : "not run (--allow-real-driver runs it so)");
        if (!options->allow_real_driver) return fail(LAUNCHER_FAILED, message);
        /* With the override the same text is only a warning, and the launch goes on. */
        fprintf(stderr, "dq76180b-sim: %s\n", message);
    }
    return run(options->program_argv);
}

int main(int argc, char **argv) {
    char message[512];
    launch_options options;
    /* The parser copies the environment text, so the later unsetenv cannot invalidate
       options.settings. On failure it has already freed them, so returning directly leaks nothing. */
    if (parse_launch_options(argc, argv, getenv(kSettingsVariable), &options, message, sizeof message) != 0)
        return fail(LAUNCHER_FAILED, message);
    int status = 0;
    switch (options.action) {
    case LAUNCH_HELP: print_help(); break;
    case LAUNCH_VERSION: status = print_version(); break;
    case LAUNCH_RUN: status = launch(&options); break;
    }
    /* Help and version can also arrive with settings collected before them. After a successful
       exec this is not reached, since the process image is gone. */
    free_launch_options(&options);
    return status;
}
