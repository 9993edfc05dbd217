/* SPDX-License-Identifier: MIT */
#define _GNU_SOURCE
#include "secure_program.h"

#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

/* The file execvp would run: the name itself when it holds a '/', else the
 * first executable regular file of that name along PATH. */
static int find_program(const char *program, char *path, size_t path_size) {
    if (strchr(program, '/') != NULL) return snprintf(path, path_size, "%s", program) < (int)path_size ? 0 : -1;
    const char *search = getenv("PATH");
    if (search == NULL) search = "/usr/local/bin:/bin:/usr/bin";
    for (const char *start = search;; ++start) {
        const char *end = strchrnul(start, ':');
        const int length = (int)(end - start);
        /* An empty entry is the working folder. */
        if (snprintf(path, path_size, "%.*s%s%s", length, start, length ? "/" : "", program) < (int)path_size) {
            struct stat status;
            if (stat(path, &status) == 0 && S_ISREG(status.st_mode) && access(path, X_OK) == 0) return 0;
        }
        if (*end == '\0') return -1;
        start = end;
    }
}

int runs_in_secure_mode(const char *program, char *reason, size_t reason_size) {
    char path[PATH_MAX];
    struct stat status;
    if (find_program(program, path, sizeof path) != 0 || stat(path, &status) != 0) return 0;
    struct statvfs filesystem;
    /* On a nosuid mount the kernel grants nothing at exec. */
    if (statvfs(path, &filesystem) == 0 && (filesystem.f_flag & ST_NOSUID)) return 0;
    const char *why = NULL;
    if ((status.st_mode & S_ISUID) && status.st_uid != getuid())
        why = "set-user-id";
    else if ((status.st_mode & S_ISGID) && status.st_gid != getgid())
        why = "set-group-id";
    else if (getxattr(path, "security.capability", NULL, 0) > 0)
        why = "given file capabilities";
    if (why == NULL) return 0;
    snprintf(reason, reason_size, "%s", why);
    return 1;
}
