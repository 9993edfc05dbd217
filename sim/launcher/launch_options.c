/* SPDX-License-Identifier: MIT */
/* The launcher's command line. Options end at the first argument that is not
 * one (or at "--"), so the program's own options are never read here. */
#define _GNU_SOURCE
#include "launch_options.h"

#include <getopt.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Long options without a short form. */
enum { kAllowRealDriver = 256, kReplay, kReplaySpeed };

/* The simulator splits its settings text at these. */
static const char kSettingSeparators[] = " \t\n;";

/* Appends " word" (or "word" to an empty text); -1 when out of memory. */
static int append_word(char **text, const char *prefix, const char *word) {
    const size_t old_length = *text ? strlen(*text) : 0;
    const size_t length = old_length + (old_length ? 1 : 0) + strlen(prefix) + strlen(word) + 1;
    char *grown = realloc(*text, length);
    if (grown == NULL) return -1;
    snprintf(grown + old_length, length - old_length, "%s%s%s", old_length ? " " : "", prefix, word);
    *text = grown;
    return 0;
}

/* An option's value becomes one settings word: it may not hold a separator,
 * which would turn it into several. */
static int check_one_word(const char *option, const char *value, int needs_equals, char *message,
                          size_t message_size) {
    if (value[strcspn(value, kSettingSeparators)] != '\0') {
        snprintf(message, message_size, "%s '%s': a setting is one word, without spaces or ';'", option, value);
        return -1;
    }
    if (needs_equals && (strchr(value, '=') == NULL || value[0] == '=')) {
        snprintf(message, message_size, "%s '%s': expected KEY=VALUE", option, value);
        return -1;
    }
    return 0;
}

/* A long option is named as written, a short one by itself, also inside a
 * group ("-xy"). */
static void describe_bad_option(const char *word, int missing_argument, char *message, size_t message_size) {
    char short_option[3] = {'-', (char)optopt, '\0'};
    const char *text = strncmp(word, "--", 2) == 0 ? word : short_option;
    if (missing_argument)
        snprintf(message, message_size, "option '%s' needs a value (see dq76180b-sim --help)", text);
    else
        snprintf(message, message_size, "unknown option '%s' (see dq76180b-sim --help)", text);
}

int parse_launch_options(int argc, char **argv, const char *environment_settings, launch_options *options,
                         char *message, size_t message_size) {
    static const struct option long_options[] = {
        {"cards", required_argument, NULL, 'c'},
        {"set", required_argument, NULL, 's'},
        {"help", no_argument, NULL, 'h'},
        {"version", no_argument, NULL, 'V'},
        {"allow-real-driver", no_argument, NULL, kAllowRealDriver},
        {"replay", required_argument, NULL, kReplay},
        {"replay-speed", required_argument, NULL, kReplaySpeed},
        {NULL, 0, NULL, 0},
    };
    memset(options, 0, sizeof *options);
    options->action = LAUNCH_RUN;
    if (environment_settings != NULL && append_word(&options->settings, "", environment_settings) != 0) goto no_memory;

    opterr = 0; /* the messages are ours, one line each */
    optind = 1;
    int option;
    /* "+": stop at the program; ":": tell a missing value from an unknown option.
     * word is the argument getopt reads: optind moves past a group of short
     * options ("-xy") only with its last one. */
    for (int word = optind; (option = getopt_long(argc, argv, "+:c:s:hV", long_options, NULL)) != -1; word = optind) {
        switch (option) {
        case 'c':
            if (check_one_word("--cards", optarg, 0, message, message_size) != 0) goto refused;
            if (append_word(&options->settings, "cards=", optarg) != 0) goto no_memory;
            break;
        case 's':
            if (check_one_word("--set", optarg, 1, message, message_size) != 0) goto refused;
            if (append_word(&options->settings, "", optarg) != 0) goto no_memory;
            break;
        case 'h':
            options->action = LAUNCH_HELP;
            return 0;
        case 'V':
            options->action = LAUNCH_VERSION;
            return 0;
        case kReplay:
            if (check_one_word("--replay", optarg, 0, message, message_size) != 0) goto refused;
            if (append_word(&options->settings, "replay=", optarg) != 0) goto no_memory;
            break;
        case kReplaySpeed:
            if (check_one_word("--replay-speed", optarg, 0, message, message_size) != 0) goto refused;
            if (append_word(&options->settings, "replay_speed=", optarg) != 0) goto no_memory;
            break;
        case kAllowRealDriver:
            options->allow_real_driver = 1;
            break;
        case ':':
            describe_bad_option(argv[word], 1, message, message_size);
            goto refused;
        default:
            describe_bad_option(argv[word], 0, message, message_size);
            goto refused;
        }
    }
    if (optind >= argc) {
        snprintf(message, message_size, "no program to run (usage: dq76180b-sim [OPTION]... [--] PROGRAM [ARG]...)");
        goto refused;
    }
    options->program_argv = argv + optind;
    return 0;

no_memory:
    snprintf(message, message_size, "out of memory");
refused:
    free_launch_options(options);
    return -1;
}

void free_launch_options(launch_options *options) {
    free(options->settings);
    options->settings = NULL;
}
