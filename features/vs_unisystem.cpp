#include "features/vs_unisystem.h"

// VS. Unisystem support arrives later.
void PowerVs() {}

// The VS. game table arrives later: until then no image is a VS. game.
bool VsLookup(uint64_t, int*, int*) {
    return false;
}
void AddVsStateFields() {}
