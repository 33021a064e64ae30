#include "sound/nsf.h"

// The NSF player arrives later.
void NsfFrameStep() {}
void NsfDrawScreen(unsigned char*) {}
