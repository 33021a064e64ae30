/*
 * Routes CPU addresses to handlers through two tables with one entry per address, which boards
 * fill by range. While shadowing is on, installs and lookups from $8000 up go to a separate copy,
 * and ending it copies that back over the live tables. Beside the tables it keeps a list of 2 KiB
 * pages that can be fetched directly; this must be refreshed when read handlers change and when
 * the cartridge moves a page.
 */
#include "core/address_space.h"

#include <cstdlib>
#include <cstring>

#include "core/alloc.h"
#include "core/cart.h"
#include "core/cpu.h"

namespace AddressSpace {
State bus;

namespace {
// The tables are never empty, even before the first power-on.
struct DefaultTables {
    DefaultTables() {
        for (int a = 0; a < 0x10000; ++a) {
            bus.read[a] = DefaultRead;
            bus.write[a] = DefaultWrite;
        }
    }
} defaultTables;
}  // namespace
}  // namespace AddressSpace

using AddressSpace::bus;

namespace {
// After bus.read changed anywhere in first..last.
void MarkCartPages(int first, int last) {
    ForgetIdleLoops();
    // A page is tested whole even if part of it changed, because a single handler other than
    // CartRead rules out direct fetching. Installing over $6000-$60FF tests all of page 12.
    for (int page = first >> 11; page <= last >> 11; ++page) {
        const ReadHandler* handlers = bus.read + page * 0x800;
        bool cart = true;
        for (int i = 0; i < 0x800 && cart; ++i) cart = handlers[i] == CartRead;
        bus.fetchPages[page] = cart ? Cart::cart.prgPages[page] : nullptr;
    }
}
}  // namespace

uint8_t DefaultRead(uint16_t) {
    return Cpu::cpu.dataBus;
}
void DefaultWrite(uint16_t, uint8_t) {}

void SetReadHandler(int start, int end, ReadHandler handler) {
    if (!handler) handler = DefaultRead;
    for (int a = end; a >= start; --a) {
        if (a >= 0x8000 && bus.shadowing)
            bus.shadowRead[a - 0x8000] = handler;
        else
            bus.read[a & 0xFFFF] = handler;
    }
    if (end < start) return;
    if (start < 0 || end > 0xFFFF)
        MarkCartPages(0, 0xFFFF);  // wrapped
    else
        MarkCartPages(start, end);
}

void SetWriteHandler(int start, int end, WriteHandler handler) {
    if (!handler) handler = DefaultWrite;
    for (int a = end; a >= start; --a) {
        if (a >= 0x8000 && bus.shadowing)
            bus.shadowWrite[a - 0x8000] = handler;
        else
            bus.write[a & 0xFFFF] = handler;
    }
}

void FollowPrgPage(uint32_t page) {
    ForgetIdleLoops();
    // A null entry stays null: moving a bank does not change which handlers serve the page. The
    // caller must store the new prgPages entry first, since it is copied here.
    if (bus.fetchPages[page]) bus.fetchPages[page] = Cart::cart.prgPages[page];
}

// Under shadowing a board gets back the handler it installed, not the one the overlay put in the
// live table.
ReadHandler GetReadHandler(uint16_t address) {
    if (address >= 0x8000 && bus.shadowing) return bus.shadowRead[address - 0x8000];
    return bus.read[address];
}

WriteHandler GetWriteHandler(uint16_t address) {
    if (address >= 0x8000 && bus.shadowing) return bus.shadowWrite[address - 0x8000];
    return bus.write[address];
}

namespace {
uint8_t ReadRam(uint16_t address) {
    return bus.ram[address];
}
void WriteRam(uint16_t address, uint8_t value) {
    bus.ram[address] = value;
}
uint8_t ReadRamMirror(uint16_t address) {
    // $1805 & 0x7FF is 5, so the mirrors reach the same byte as $0005.
    return bus.ram[address & 0x7FF];
}
void WriteRamMirror(uint16_t address, uint8_t value) {
    bus.ram[address & 0x7FF] = value;
}
}  // namespace

bool ReadsWorkRam(uint16_t address) {
    ReadHandler handler = bus.read[address];
    return handler == ReadRam || handler == ReadRamMirror;
}

void InstallRamHandlers() {
    SetReadHandler(0x0000, 0x07FF, ReadRam);
    SetWriteHandler(0x0000, 0x07FF, WriteRam);
    SetReadHandler(0x0800, 0x1FFF, ReadRamMirror);
    SetWriteHandler(0x0800, 0x1FFF, WriteRamMirror);
}

// 00 00 00 00 FF FF FF FF, repeated.
void FillRamPowerOnPattern() {
    for (int i = 0; i < 0x800; ++i) bus.ram[i] = (i & 4) ? 0xFF : 0x00;
}

bool BeginShadowing() {
    if (bus.shadowing) return true;
    auto* reads = static_cast<ReadHandler*>(CheckedAlloc(0x8000 * sizeof(ReadHandler)));
    auto* writes = static_cast<WriteHandler*>(CheckedAlloc(0x8000 * sizeof(WriteHandler)));
    // Nothing in bus has changed yet, so a failure leaves the live tables in use. free accepts the
    // null one of the pair.
    if (!reads || !writes) {
        free(reads);
        free(writes);
        return false;
    }
    for (int i = 0; i < 0x8000; ++i) {
        reads[i] = bus.read[0x8000 + i];
        writes[i] = bus.write[0x8000 + i];
    }
    bus.shadowRead = reads;
    bus.shadowWrite = writes;
    bus.shadowing = true;
    return true;
}

void EndShadowing() {
    if (!bus.shadowing) return;
    memcpy(&bus.read[0x8000], bus.shadowRead, 0x8000 * sizeof(ReadHandler));
    // Must follow the copy above, since it decides from the live read handlers which pages can be
    // fetched directly.
    MarkCartPages(0x8000, 0xFFFF);
    memcpy(&bus.write[0x8000], bus.shadowWrite, 0x8000 * sizeof(WriteHandler));
    free(bus.shadowRead);
    free(bus.shadowWrite);
    bus.shadowRead = nullptr;
    bus.shadowWrite = nullptr;
    bus.shadowing = false;
}
