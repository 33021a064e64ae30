#include "features/vs_unisystem.h"

// VS. Unisystem support arrives later.
void PowerVs() {}
