// A program in CPU RAM that drives a board while the picture renders: it works off a queue of
// CPU accesses the test fills before each frame, and its interrupt handler moves the scroll, so
// the picture shows when each cartridge interrupt came. The image's IRQ vector, at the end of
// every 1 KiB of PRG, points at that handler whatever the banks do.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "board_harness.h"

namespace board_harness {

// Entry i of the queue is the address at $0400+i (low) and $0500+i (high), the value at $0600+i,
// and at $0700+i 0 for a write or 1 for a read; $00 is the next entry, $01 the entry count.
constexpr uint16_t kProgramBase = 0x0300;
constexpr uint8_t kProgram[] = {
    0x78,              // 0300  SEI
    0xA6, 0x00,        // 0301  LDX $00
    0xE4, 0x01,        // 0303  CPX $01
    0xF0, 0xFA,        // 0305  BEQ $0301
    0xBD, 0x00, 0x04,  // 0307  LDA $0400,X
    0x85, 0x10,        // 030A  STA $10
    0xBD, 0x00, 0x05,  // 030C  LDA $0500,X
    0x85, 0x11,        // 030F  STA $11
    0xA0, 0x00,        // 0311  LDY #$00
    0xBD, 0x00, 0x07,  // 0313  LDA $0700,X
    0xD0, 0x08,        // 0316  BNE $0320
    0xBD, 0x00, 0x06,  // 0318  LDA $0600,X
    0x91, 0x10,        // 031B  STA ($10),Y
    0x4C, 0x22, 0x03,  // 031D  JMP $0322
    0xB1, 0x10,        // 0320  LDA ($10),Y
    0xE6, 0x00,        // 0322  INC $00
    0x4C, 0x01, 0x03,  // 0324  JMP $0301
};
constexpr uint16_t kIrqHandler = 0x0380;
constexpr uint8_t kIrqProgram[] = {
    0x48,              // 0380  PHA
    0xA5, 0x20,        // 0381  LDA $20
    0x18,              // 0383  CLC
    0x69, 0x25,        // 0384  ADC #$25
    0x85, 0x20,        // 0386  STA $20
    0x8D, 0x05, 0x20,  // 0388  STA $2005
    0x8D, 0x05, 0x20,  // 038B  STA $2005
    0x68,              // 038E  PLA
    0x40,              // 038F  RTI
};
// For runs that must keep their queue going while a board holds its interrupt line, the handler
// also sets I in the pushed P after its PHA: it returns with interrupts masked, and the main loop
// lets them in again only while it waits.
constexpr uint8_t kMaskingPrologue[] = {
    0x8A,              // TXA
    0x48,              // PHA
    0xBA,              // TSX
    0xBD, 0x03, 0x01,  // LDA $0103,X   the pushed P
    0x09, 0x04,        // ORA #$04
    0x9D, 0x03, 0x01,  // STA $0103,X
    0x68,              // PLA
    0xAA,              // TAX
};
static_assert(kIrqHandler + sizeof kIrqProgram + sizeof kMaskingPrologue <= 0x400);
constexpr uint16_t kWaitBranchOffset = 0x0306;  // of the BEQ at $0305
constexpr int kAccessesPerFrame = 10;
constexpr int kPpuAccesses = 3;  // the first ones of a frame

// A 32-bit mix of a few numbers: the schedule of a frame depends only on the frame and the run.
inline uint32_t Mix(uint32_t a, uint32_t b) {
    uint32_t h = a * 0x9E3779B1u ^ (b + 0x7F4A7C15u + (a << 6) + (a >> 2));
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    return h;
}

class RamProgramHarness : public BoardHarness {
  protected:
    // The board's image with the IRQ vector at the end of every 1 KiB of PRG.
    bool LoadWithRamVectors(const Board& board) {
        std::vector<uint8_t> bytes = ImageBytes(board);
        for (size_t end = 16 + 0x400; end <= 16 + static_cast<size_t>(board.prgKiB) * 1024; end += 0x400) {
            bytes[end - 2] = kIrqHandler & 0xFF;
            bytes[end - 1] = kIrqHandler >> 8;
        }
        return LoadBytes(bytes);
    }

    // Fills the pattern memory (where it is writable), all four nametables, the palette and the
    // sprites with contents that depend on `fill`, turns rendering on and starts the program, with
    // interrupts taken when `irqs`: all the time, or with `masking` only while the queue is empty.
    void Prepare(uint8_t fill, bool irqs, bool masking = false) {
        CpuWrite(0x2001, 0x00);
        CpuWrite(0x2000, 0x00);
        CpuRead(0x2002);
        CpuWrite(0x2006, 0x00);
        CpuWrite(0x2006, 0x00);
        for (uint32_t i = 0; i < 0x3000; ++i) CpuWrite(0x2007, static_cast<uint8_t>(i * (fill | 1) + (i >> 9) + fill));
        CpuWrite(0x2006, 0x3F);
        CpuWrite(0x2006, 0x00);
        for (uint32_t i = 0; i < 32; ++i) CpuWrite(0x2007, static_cast<uint8_t>((i * 5 + fill) & 0x3F));
        CpuWrite(0x2003, 0x00);
        for (uint32_t i = 0; i < 256; ++i) CpuWrite(0x2004, static_cast<uint8_t>(i * 37 + fill));
        CpuWrite(0x2005, 0x00);
        CpuWrite(0x2005, 0x00);
        CpuWrite(0x2000, 0x08);  // sprites from $1000
        CpuWrite(0x2001, 0x1E);
        CpuWrite(0x4017, 0x40);  // only the cartridge interrupts
        uint8_t* ram = WorkRam();
        memcpy(ram + kProgramBase, kProgram, sizeof kProgram);
        memcpy(ram + kIrqHandler, kIrqProgram, sizeof kIrqProgram);
        if (masking) {
            uint8_t* afterPha = ram + kIrqHandler + 1;
            memmove(afterPha + sizeof kMaskingPrologue, afterPha, sizeof kIrqProgram - 1);
            memcpy(afterPha, kMaskingPrologue, sizeof kMaskingPrologue);
            ram[kWaitBranchOffset] = 0xF9;  // BEQ $0300: the wait runs the CLI again
        }
        if (irqs) ram[kProgramBase] = 0x58;  // CLI
        ram[0] = ram[1] = 0;
        // Instead of the reset the power-on left pending: the program runs from RAM whatever the
        // banks do.
        Cpu::cpu.pendingInterrupts &= ~kResetRequest;
        Cpu::cpu.pc = kProgramBase;
        Cpu::cpu.s = 0xFD;
        Cpu::cpu.p = irqs ? 0x20 : 0x24;
    }

    // The frame's `count` accesses: first the nametable and the scroll, so that all four
    // nametables come into the picture; then cartridge accesses, most to $8000-$FFFF, the rest
    // anywhere from $4020 up, with values seldom with bit 7, so that serial registers get their
    // five writes.
    void QueueAccesses(uint32_t run, int frame, int count) {
        uint8_t* ram = WorkRam();
        for (int i = 0; i < count; ++i) {
            uint32_t r = Mix(Mix(run, static_cast<uint32_t>(frame)), static_cast<uint32_t>(i));
            uint16_t address = static_cast<uint16_t>(0x4020 + r % (0x10000 - 0x4020));
            if (r >> 28 < 11) address = static_cast<uint16_t>(0x8000 | (r >> 8 & 0x7FFF));
            uint8_t value = static_cast<uint8_t>(r >> 4);
            if (r >> 24 & 7) value &= 0x7F;
            bool read = (r >> 20 & 15) == 0;
            if (i == 0) {
                address = 0x2000;
                value = static_cast<uint8_t>(0x08 | (r & 0x23));  // NMI stays off
                read = false;
            } else if (i < kPpuAccesses) {
                address = 0x2005;
                read = false;
            }
            ram[0x400 + i] = static_cast<uint8_t>(address);
            ram[0x500 + i] = static_cast<uint8_t>(address >> 8);
            ram[0x600 + i] = value;
            ram[0x700 + i] = read ? 1 : 0;
        }
        ram[0] = 0;
        ram[1] = static_cast<uint8_t>(count);
    }
};

}  // namespace board_harness
