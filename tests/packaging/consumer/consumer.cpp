// A user's C++ program: reads analog channel 0 in volts on the first card.
#include <DQ76180B.h>

#include <cstdio>
#include <string>

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s EXPECTED_VERSION\n", argv[0]);
        return 2;
    }
    if (std::string(DQ76180B_version()) != argv[1]) {
        std::fprintf(stderr, "library version %s, expected %s\n", DQ76180B_version(), argv[1]);
        return 1;
    }
    int result = DQ76180B_initial();
    if (result != 0) {
        std::fprintf(stderr, "DQ76180B_initial: %s (%d)\n", DQ76180B_strerror(result), result);
        DQ76180B_close();
        return 1;
    }
    float volts = 0;
    result = DQ76180B_AD_config_set(0, 0, 3);
    if (result == 0) result = DQ76180B_AD_value_read(0, 0, &volts);
    if (result == 0) std::printf("card 0 channel 0: %.3f V\n", volts);
    else std::fprintf(stderr, "reading channel 0: %s (%d)\n", DQ76180B_strerror(result), result);
    return DQ76180B_close() == 0 && result == 0 ? 0 : 1;
}
