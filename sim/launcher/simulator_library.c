/* SPDX-License-Identifier: MIT */
/* Finds the simulator beside the launcher and asks it about the settings,
 * so that a refused setting stops the launcher and not the program. */
#define _GNU_SOURCE
#include "simulator_library.h"

#include <dlfcn.h>
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "dq76180b_sim.h"

/* Relative to the launcher's directory: where the installed simulator is
 * (../<libdir>/), then where the build tree keeps it. Both come from the
 * build (CMakeLists.txt). */
static const char *const kSimulatorPlaces[] = {DQ76180B_SIM_INSTALLED_PATH, DQ76180B_SIM_BUILD_PATH};

/* LD_PRELOAD splits its list at these, so a path holding one cannot be preloaded. */
static const char kPreloadSeparators[] = " :\t\n";

static int launcher_directory(char *directory, size_t size) {
    char self[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) return -1;
    self[length] = '\0';
    char *slash = strrchr(self, '/');
    if (slash == NULL) return -1;
    *slash = '\0';
    return snprintf(directory, size, "%s", self) < (int)size ? 0 : -1;
}

int find_simulator(char *path, size_t path_size, char *message, size_t message_size) {
    char directory[PATH_MAX];
    if (launcher_directory(directory, sizeof directory) != 0) {
        snprintf(message, message_size, "cannot tell where the launcher is (/proc/self/exe): %s", strerror(errno));
        return -1;
    }
    for (size_t i = 0; i < sizeof kSimulatorPlaces / sizeof kSimulatorPlaces[0]; ++i) {
        char candidate[PATH_MAX], resolved[PATH_MAX];
        const char *place = kSimulatorPlaces[i];
        const int written = place[0] == '/' ? snprintf(candidate, sizeof candidate, "%s", place)
                                            : snprintf(candidate, sizeof candidate, "%s/%s", directory, place);
        if (written >= (int)sizeof candidate || realpath(candidate, resolved) == NULL) continue;
        if (snprintf(path, path_size, "%s", resolved) >= (int)path_size) continue;
        if (path[strcspn(path, kPreloadSeparators)] != '\0') {
            snprintf(message, message_size, "the simulator's path '%s' holds a space or ':', which LD_PRELOAD cannot carry",
                     path);
            return -1;
        }
        return 0;
    }
    snprintf(message, message_size, "no simulator found at %s/%s or %s/%s", directory, kSimulatorPlaces[0], directory,
             kSimulatorPlaces[1]);
    return -1;
}

int check_simulator_settings(const char *path, const char *settings, const char **version, char *message,
                             size_t message_size) {
    /* RTLD_LOCAL: the simulator's open and ioctl stay out of the launcher's own calls. */
    void *simulator = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (simulator == NULL) {
        snprintf(message, message_size, "cannot load the simulator: %s", dlerror());
        return -1;
    }
    /* The header's declarations give the types, so they cannot drift apart. */
    __typeof__(&dq76180b_sim_check_settings) check =
        (__typeof__(&dq76180b_sim_check_settings))dlsym(simulator, "dq76180b_sim_check_settings");
    __typeof__(&dq76180b_sim_version) simulator_version =
        (__typeof__(&dq76180b_sim_version))dlsym(simulator, "dq76180b_sim_version");
    if (check == NULL || simulator_version == NULL) {
        snprintf(message, message_size, "%s has no dq76180b_sim_check_settings: not a DQ76180B simulator, or one too old", path);
        return -1;
    }
    *version = simulator_version();
    char reason[512] = "";
    if (check(settings, reason, sizeof reason) != 0) {
        snprintf(message, message_size, "%s", reason[0] ? reason : "the simulator refused the settings");
        return -1;
    }
    return 0;
}
