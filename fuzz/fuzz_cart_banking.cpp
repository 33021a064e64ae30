// Registers chips of any size (exactly allocated, so the sanitizer sees any overrun) and runs the
// input as a sequence of bank, pointer and nametable calls. After each call every CPU page, pattern
// page and nametable slot is read and written at its first and last byte, the way the CPU and the
// PPU reach them.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/cart.h"
#include "core/cpu.h"

namespace {

struct Input {
    const uint8_t* data;
    size_t size;
    size_t position = 0;
    bool AtEnd() const { return position >= size; }
    uint8_t Byte() { return position < size ? data[position++] : 0; }
    uint32_t Word() {
        uint32_t value = 0;
        for (int i = 0; i < 4; ++i) value |= static_cast<uint32_t>(Byte()) << (8 * i);
        return value;
    }
};

constexpr int kChips = 4;

void TouchEverything() {
    for (uint32_t page = 0; page < Cart::kPrgPages; ++page) {
        for (uint32_t offset : {0u, Cart::kPrgPageSize - 1}) {
            uint16_t address = static_cast<uint16_t>(page * Cart::kPrgPageSize + offset);
            uint8_t value = static_cast<uint8_t>(CartRead(address) ^ CartReadOpenBus(address));
            CartWrite(address, value);
        }
    }
    for (uint32_t page = 0; page < Cart::kPatternPages; ++page) {
        for (uint32_t offset : {0u, Cart::kChrPageSize - 1}) {
            uint32_t address = page * Cart::kChrPageSize + offset;
            uint8_t value = Cart::cart.patternPages[page][address];
            if (Cart::cart.patternWritable & (1 << page)) Cart::cart.patternPages[page][address] = value + 1;
        }
    }
    for (int slot = 0; slot < 4; ++slot) {
        uint8_t value = Cart::cart.nametableSlots[slot][0] ^ Cart::cart.nametableSlots[slot][0x3FF];
        if (Cart::cart.nametableWritable & (1 << slot)) Cart::cart.nametableSlots[slot][0x3FF] = value;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input input{data, size};
    ResetChipRegistry();
    std::vector<uint8_t*> buffers;
    // Chip sizes in 256-byte steps up to 64 KiB: any size, powers of two or not.
    for (int chip = 0; chip < kChips; ++chip) {
        uint32_t prgSize = static_cast<uint32_t>(input.Byte()) * 256;
        uint32_t chrSize = static_cast<uint32_t>(input.Byte()) * 256;
        uint8_t flags = input.Byte();
        uint8_t* prg = prgSize ? static_cast<uint8_t*>(calloc(prgSize, 1)) : nullptr;
        uint8_t* chr = chrSize ? static_cast<uint8_t*>(calloc(chrSize, 1)) : nullptr;
        buffers.push_back(prg);
        buffers.push_back(chr);
        SetupPrgChip(chip, prg, prgSize, flags & 1);
        SetupChrChip(chip, chr, chrSize, flags & 2);
    }
    uint8_t* chrRam = static_cast<uint8_t*>(calloc(0x2000, 1));
    uint8_t* fourScreen = static_cast<uint8_t*>(calloc(0x800, 1));
    uint8_t* slotMemory = static_cast<uint8_t*>(calloc(0x400, 1));

    for (int step = 0; step < 256 && !input.AtEnd(); ++step) {
        uint8_t op = input.Byte();
        int chip = static_cast<int8_t>(input.Byte()) % (kChips + 2);  // also empty and invalid slots
        uint32_t address = input.Word();
        uint32_t bank = input.Word();
        switch (op % 16) {
            case 0: SetPrg2r(chip, address, bank); break;
            case 1: SetPrg4r(chip, address, bank); break;
            case 2: SetPrg8r(chip, address, bank); break;
            case 3: SetPrg16r(chip, address, bank); break;
            case 4: SetPrg32r(chip, address, bank); break;
            case 5: SetChr1r(chip, address, bank); break;
            case 6: SetChr2r(chip, address, bank); break;
            case 7: SetChr4r(chip, address, bank); break;
            case 8: SetChr8r(chip, bank); break;
            case 9: SetChrPointer8(chrRam); break;
            case 10: SetChrPointer4(address, chrRam + (bank & 1) * 0x1000); break;
            case 11: SetMirroring(static_cast<int>(bank)); break;
            case 12:
                SetMirroringFixed(static_cast<int>(bank), address & 1, (address & 2) ? fourScreen : nullptr);
                break;
            case 13: SetNametables(bank & 1, (bank >> 1) & 1, (bank >> 2) & 1, (bank >> 3) & 1); break;
            case 14: SetNametableSlot(slotMemory, bank & 1, static_cast<int>(address)); break;
            default: Cpu::cpu.dataBus = static_cast<uint8_t>(bank); break;
        }
        TouchEverything();
    }

    ResetChipRegistry();  // nothing may keep pointing at the freed chips
    for (uint8_t* buffer : buffers) free(buffer);
    free(chrRam);
    free(fourScreen);
    free(slotMemory);
    return 0;
}
