/* SPDX-License-Identifier: MIT */
/* The public header compiles as C and as C++ (this text is built both
 * ways), beside the driver contract as inside the library, and each
 * legacy name is its prefixed name, with the value programs rely on. */
#include <stdio.h>

#include "DQ76180B.h"
#include "dq76180b/driver.h"

#ifdef __cplusplus
#include <type_traits>
static_assert(std::is_same<TC_Setup, DQ76180B_TC_Setup>::value, "TC_Setup");
static_assert(std::is_same<PWM_Setup, DQ76180B_PWM_Setup>::value, "PWM_Setup");
#else
_Static_assert(_Generic((TC_Setup *)0, DQ76180B_TC_Setup *: 1, default: 0), "TC_Setup");
_Static_assert(_Generic((PWM_Setup *)0, DQ76180B_PWM_Setup *: 1, default: 0), "PWM_Setup");
#endif

struct result_code {
    const char *name;
    int legacy;
    int prefixed;
    int published; /* the number in the manual page */
};

static const struct result_code codes[] = {
    {"ERR_NO_CARD", ERR_NO_CARD, DQ76180B_ERR_NO_CARD, -101},
    {"ERR_OPEN_DEVICE", ERR_OPEN_DEVICE, DQ76180B_ERR_OPEN_DEVICE, -103},
    {"ERR_CARD_ID", ERR_CARD_ID, DQ76180B_ERR_CARD_ID, -300},
    {"ERR_PARAMETER", ERR_PARAMETER, DQ76180B_ERR_PARAMETER, -301},
    {"ERR_AD_CHANNEL", ERR_AD_CHANNEL, DQ76180B_ERR_AD_CHANNEL, -302},
    {"ERR_AD_TIMEOUT", ERR_AD_TIMEOUT, DQ76180B_ERR_AD_TIMEOUT, -305},
    {"ERR_TTL_PORT", ERR_TTL_PORT, DQ76180B_ERR_TTL_PORT, -400},
    {"ERR_TC_CHANNEL", ERR_TC_CHANNEL, DQ76180B_ERR_TC_CHANNEL, -406},
    {"ERR_VALUE", ERR_VALUE, DQ76180B_ERR_VALUE, -409},
    {"ERR_NOT_AVAILABLE", ERR_NOT_AVAILABLE, DQ76180B_ERR_NOT_AVAILABLE, -410},
};

int main(void) {
    int wrong = 0;
    for (size_t i = 0; i < sizeof codes / sizeof codes[0]; ++i) {
        const struct result_code *code = &codes[i];
        if (code->legacy == code->published && code->prefixed == code->published) continue;
        printf("%s is %d, DQ76180B_%s %d; published: %d\n", code->name, code->legacy, code->name, code->prefixed,
               code->published);
        wrong = 1;
    }
    return wrong;
}
