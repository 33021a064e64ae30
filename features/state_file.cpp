#include "features/state_file.h"

// State files arrive with the save-state unit.
void ScanStateSlots() {}
