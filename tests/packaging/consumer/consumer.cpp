// SPDX-License-Identifier: MIT
// A user's C++ test of the installed library on the installed simulator:
// two simulated cards, a DC level on one channel, read back in volts.
#include <DQ76180B.h>
#include <dq76180b_sim.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>

namespace {

// Checks the installed library and simulator from a program built outside their source tree. main
// compares both versions with its argument, sets up the simulated cards, then starts the library,
// configures one channel and reads it back. Library calls that fail after that go through fail(),
// which prints the reason, closes the library and gives the exit status.
int fail(const char *what, int result) {
    std::fprintf(stderr, "%s: %s (%d)\n", what, DQ76180B_strerror(result), result);
    DQ76180B_close();
    return 1;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s EXPECTED_VERSION\n", argv[0]);
        return 2;
    }
    // Made into std::string so that the text is compared, not the pointers.
    if (std::string(DQ76180B_version()) != argv[1] || std::string(dq76180b_sim_version()) != argv[1]) {
        std::fprintf(stderr, "library %s, simulator %s, expected %s\n", DQ76180B_version(), dq76180b_sim_version(),
                     argv[1]);
        return 1;
    }
    const uint32_t numbers[] = {0, 3};
    // The cards have to exist before the library starts and looks for them.
    if (dq76180b_sim_reset_cards(numbers, 2) != 0 || dq76180b_sim_set_dc(3, 5, 2.5) != 0) {
        std::perror("simulator set-up");
        return 1;
    }
    int result = DQ76180B_initial();
    if (result != 0) return fail("DQ76180B_initial", result);
    for (unsigned char card : {0, 3}) {
        unsigned short base = 0;
        if ((result = DQ76180B_info(card, &base)) != 0) return fail("DQ76180B_info", result);
        std::printf("card %u: base 0x%04x\n", card, base);
    }
    float volts = 0;
    // The channel gets its range code before it is read.
    if ((result = DQ76180B_AD_config_set(3, 5, 3)) != 0) return fail("DQ76180B_AD_config_set", result);
    if ((result = DQ76180B_AD_value_read(3, 5, &volts)) != 0) return fail("DQ76180B_AD_value_read", result);
    std::printf("card 3 channel 5: %.2f V\n", volts);
    if (std::fabs(volts - 2.5) > 0.01) {
        std::fprintf(stderr, "expected 2.50 V\n");
        return 1;
    }
    return DQ76180B_close() == 0 ? 0 : 1;
}
