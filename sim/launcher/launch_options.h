// SPDX-License-Identifier: MIT
/* The launcher's command line: its options, then the program to run. */
#ifndef DQ76180B_LAUNCH_OPTIONS_H
#define DQ76180B_LAUNCH_OPTIONS_H

#include <stddef.h>

typedef enum launch_action { LAUNCH_RUN, LAUNCH_HELP, LAUNCH_VERSION } launch_action;

typedef struct launch_options {
    launch_action action;
    char *settings;      /* DQ76180B_SIM's words followed by the options' words; NULL: neither */
    char **program_argv; /* PROGRAM ARGS..., NULL-terminated; NULL when none was given */
    int allow_real_driver; /* run PROGRAM even where the simulator cannot reach it */
} launch_options;

/* Reads argv into options (settings from DQ76180B_SIM, whose text it is
 * handed). On a usage error returns -1 with a one-line reason in message. */
int parse_launch_options(int argc, char **argv, const char *environment_settings, launch_options *options,
                         char *message, size_t message_size);
void free_launch_options(launch_options *options);

#endif
