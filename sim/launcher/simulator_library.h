// SPDX-License-Identifier: MIT
/* The simulator shared object the launcher preloads: where it is and
 * whether it accepts a settings text. */
#ifndef DQ76180B_SIMULATOR_LIBRARY_H
#define DQ76180B_SIMULATOR_LIBRARY_H

#include <stddef.h>

/* The absolute path of the simulator beside this launcher: the installed
 * one (../<libdir>/ of the launcher's directory) or the build tree's.
 * Returns -1 with a one-line reason in message when there is none. */
int find_simulator(char *path, size_t path_size, char *message, size_t message_size);

/* Loads the simulator and has it check the settings text; also returns its
 * version. -1 with the one-line reason in message when it cannot be loaded
 * or refuses the text. */
int check_simulator_settings(const char *path, const char *settings, const char **version, char *message,
                             size_t message_size);

#endif
