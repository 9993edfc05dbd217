// State that every window of the demo shares.
#pragma once

// The card that every window addresses: the number the card selector shows.
extern unsigned char CardID;
// Result of the latest library call made by a window.
extern int Status;
