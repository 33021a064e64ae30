/*
 * Hands out zeroed blocks through one shared routine that can be told to fail at a chosen call, so
 * both the null-returning and the exiting variant can be tested.
 */
#include "core/alloc.h"

#include <cstdlib>

#include "core/log.h"

namespace {
int allocationCountdown = 0;

void* Allocate(size_t size) {
    if (allocationCountdown > 0 && --allocationCountdown == 0) return nullptr;
    // calloc may return null for zero bytes, so an empty request asks for one byte and null still
    // means failure.
    return calloc(1, size ? size : 1);
}
}  // namespace

void FailAllocationAfter(int countdown) {
    allocationCountdown = countdown;
}

void* CheckedAlloc(size_t size) {
    void* block = Allocate(size);
    if (!block) PrintError("%s", Translate("Error allocating memory!"));
    return block;
}

void* AllocOrExit(size_t size) {
    void* block = Allocate(size);
    if (!block) {
        PrintError("%s", Translate("Error allocating memory!  Doing a hard exit."));
        exit(1);
    }
    return block;
}
