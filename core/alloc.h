// Allocation for the core: zeroed blocks, failures reported on the console log.
#pragma once

#include <cstddef>

// Zeroed block, or null after "Error allocating memory!". Free with free().
void* CheckedAlloc(size_t size);
// Zeroed block; on failure prints and ends the process with status 1.
void* AllocOrExit(size_t size);

// Test seam: the countdown-th allocation from now fails (0 = never).
void FailAllocationAfter(int countdown);
