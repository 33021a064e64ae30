// The console cheat menu: list, add, edit and delete cheats and run the RAM search, on standard
// input and output while the emulation waits.
#pragma once

#include <cstdio>

// Returns when the user leaves the top menu, or at the end of the input.
void RunCheatConsole(FILE* in = stdin, FILE* out = stdout);
