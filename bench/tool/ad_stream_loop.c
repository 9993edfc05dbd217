/* SPDX-License-Identifier: MIT */
/* The baseline of the ad stream benchmark: the library calls that
 * `dq76180b ad stream --mode M --interval 0 --samples N --channels 0-C`
 * makes, in a plain C loop that writes the same CSV rows (channels 0 to
 * CHANNELS - 1 in volts), or with "calls" only the calls and the clock,
 * writing nothing. With "stop" it also ends at SIGINT or SIGTERM with the
 * sampling stopped, as the tool does: on the simulator, a handler makes
 * every request block signals for its time.
 * Usage: ad_stream_loop MODE SAMPLES CHANNELS [calls|stop] > FILE */
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "DQ76180B.h"

static volatile sig_atomic_t stop_requested = 0;

static void on_stop(int signal_number) { stop_requested = signal_number; }

static double volts(unsigned char range, unsigned short raw) {
    static const double full_scale[4] = {5.0, 10.0, 10.0, 20.0};
    const double steps = range == 1 || range == 3 ? (double)(short)raw : (double)raw;
    return (float)(full_scale[range] / 65536.0 * steps);
}

int main(int argc, char **argv) {
    const int channels = argc >= 4 ? atoi(argv[3]) : 0;
    if ((argc != 4 && argc != 5) || channels < 1 || channels > 24) {
        fprintf(stderr, "usage: ad_stream_loop MODE SAMPLES CHANNELS [calls|stop]\n");
        return 2;
    }
    const unsigned char mode = (unsigned char)atoi(argv[1]);
    const long samples = atol(argv[2]);
    const int write_rows = argc == 4 || strcmp(argv[4], "stop") == 0;
    if (argc == 5 && strcmp(argv[4], "stop") == 0) {
        struct sigaction action;
        memset(&action, 0, sizeof action);
        action.sa_handler = on_stop;
        sigemptyset(&action.sa_mask);
        sigaction(SIGINT, &action, NULL);
        sigaction(SIGTERM, &action, NULL);
    }
    if (DQ76180B_initial() != 0) return 1;
    unsigned char ranges[24];
    for (unsigned char channel = 0; channel < 24; ++channel)
        if (DQ76180B_AD_config_read(0, channel, &ranges[channel]) != 0 || ranges[channel] > 3) return 1;
    if (DQ76180B_AD_integral_start(0, mode) != 0) return 1;
    printf("monotonic_s");
    for (int channel = 0; channel < channels; ++channel) printf(",ch%d", channel);
    printf("\n");
    for (long sample = 0; sample < samples && !stop_requested; ++sample) {
        struct timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        unsigned short values[24];
        if (DQ76180B_AD_integral_all_read(0, values) != 0) return 1;
        if (!write_rows) continue;
        printf("%.6f", (double)now.tv_sec + now.tv_nsec * 1e-9);
        for (int channel = 0; channel < channels; ++channel) printf(",%.6f", volts(ranges[channel], values[channel]));
        printf("\n");
    }
    DQ76180B_AD_integral_stop(0);
    return DQ76180B_close() == 0 ? 0 : 1;
}
