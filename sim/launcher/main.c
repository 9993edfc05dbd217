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
#include "simulator_library.h"

/* Turns the parsed command line into a help text, a version report or a started program. For a
   run, the simulator library is found first, then the merged settings are checked against it, and
   only then is the environment changed and the process replaced by the program. Each step before
   the exec writes its reason into a caller's message buffer, and a failure there ends with status
   125. */
static const char kSettingsVariable[] = "DQ76180B_SIM";

static void print_help(void) {
    printf(
        "Usage: dq76180b-sim [OPTION]... [--] PROGRAM [ARG]...\n"
        "Runs PROGRAM (looked up on PATH like any command) on the DQ76180B card\n"
        "simulator: the simulator is preloaded and serves /dev/DQ76180B inside the\n"
        "program, also where a real card and its driver are present.\n"
        "\n"
        "  -c, --cards=LIST      simulate cards with these numbers (the setting cards=LIST)\n"
        "  -s, --set=KEY=VALUE   one simulator setting; may be repeated\n"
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

/* Hands the status back, so that a caller can report and return in one statement. */
static int fail(int status, const char *message) {
    fprintf(stderr, "dq76180b-sim: %s\n", message);
    return status;
}

/* The program's environment: the simulator first in LD_PRELOAD, the settings in DQ76180B_SIM. */
static int prepare_environment(const char *simulator, const char *settings, char *message, size_t message_size) {
    const char *preload = getenv("LD_PRELOAD");
    /* With "/a/s.so" and an old value "b.so" this is 7 + 5 + 1 = 13 bytes: "/a/s.so:b.so" and its
       terminator. An empty old value gets no colon and leaves one byte spare. */
    const size_t length = strlen(simulator) + (preload ? strlen(preload) + 1 : 0) + 1;
    char *value = malloc(length);
    /* The comma expression writes the message, then yields -1. */
    if (value == NULL) return snprintf(message, message_size, "out of memory"), -1;
    snprintf(value, length, "%s%s%s", simulator, preload && *preload ? ":" : "", preload ? preload : "");
    /* The old preload list is kept behind the simulator. Null settings leave the variable unset,
       as launch() removed it earlier. */
    const int failed = setenv("LD_PRELOAD", value, 1) != 0 || (settings && setenv(kSettingsVariable, settings, 1) != 0);
    free(value);
    if (failed) return snprintf(message, message_size, "cannot set the environment: %s", strerror(errno)), -1;
    return 0;
}

/* A successful execvp never returns, so everything after it handles failure. */
static int run(char **program_argv) {
    execvp(program_argv[0], program_argv);
    /* Saved at once, because later library calls may change errno. */
    const int error = errno;
    char message[PATH_MAX + 128];
    /* A name with a slash is not searched on PATH: a missing "./tool" reads "no such file", a
       missing "tool" "command not found". Both give 127, other errors 126. */
    if (error == ENOENT || error == ENOTDIR) {
        snprintf(message, sizeof message, "%s: %s", program_argv[0],
                 strchr(program_argv[0], '/') ? "no such file" : "command not found");
        return fail(PROGRAM_NOT_FOUND, message);
    }
    snprintf(message, sizeof message, "cannot run %s: %s", program_argv[0], strerror(error));
    return fail(PROGRAM_NOT_EXECUTABLE, message);
}

static int print_version(void) {
    char simulator[PATH_MAX];
    char message[PATH_MAX + 640];
    const char *version = NULL;
    printf("dq76180b-sim %s\n", DQ76180B_LAUNCHER_VERSION);
    /* The check runs only once a path is found, so message holds the reason of whichever step
       failed. A missing simulator is reported but still exits with 0. */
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
    /* Parsing has already copied the variable's text into the settings, so unsetting it loses
       nothing. */
    if (check_simulator_settings(simulator, options->settings ? options->settings : "", &version, message,
                                 sizeof message) != 0)
        return fail(LAUNCHER_FAILED, message);
    if (prepare_environment(simulator, options->settings, message, sizeof message) != 0)
        return fail(LAUNCHER_FAILED, message);
    return run(options->program_argv);
}

int main(int argc, char **argv) {
    char message[512];
    launch_options options;
    /* A failed parse has already freed the settings. */
    if (parse_launch_options(argc, argv, getenv(kSettingsVariable), &options, message, sizeof message) != 0)
        return fail(LAUNCHER_FAILED, message);
    int status = 0;
    switch (options.action) {
    case LAUNCH_HELP: print_help(); break;
    case LAUNCH_VERSION: status = print_version(); break;
    case LAUNCH_RUN: status = launch(&options); break;
    }
    /* Reached after help, version or a failed launch; help and version may also hold settings. */
    free_launch_options(&options);
    return status;
}
