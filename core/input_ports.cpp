#include "core/input_ports.h"

// The ports and their devices arrive with the input unit; until then nothing is plugged in.
void PowerInput() {}
void UpdateInput() {}
