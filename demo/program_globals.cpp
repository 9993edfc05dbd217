// SPDX-License-Identifier: MIT
#include "program_globals.h"

// Gives the shared state its start values; card 0 stays addressed when none is listed.
unsigned char CardID = 0;
int Status = 0;
std::atomic<int> counter{0};
