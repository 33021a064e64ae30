// Sachen's boards: simple latches at $4100-$5FFF or $8000-$FFFF, the 74LS374N with its command
// register, and the 8259 pair with eight registers behind a command.
#include "boards/unif_boards.h"
#include "core/address_space.h"
#include "core/cart.h"
#include "features/state_sections.h"
#include "media/unif.h"

namespace {

struct State {
    uint8_t latch;         // "LATC" of the six latch boards
    uint8_t command;       // "CMD"
    uint8_t latches[3];    // 74LS374N: PRG, CHR, mirroring ("LATC")
    uint8_t registers[8];  // 8259: R0-R7 ("LATC")
};
State board;

// The latch boards differ in where they listen and how the latch maps.
struct LatchBoard {
    void (*apply)();
    bool lowRange;  // $4100-$5FFF with address bit 8 set; otherwise $8000-$FFFF
};
const LatchBoard* latchBoard;

void InstallPrgRead() {
    SetReadHandler(0x8000, 0xFFFF, CartRead);
}

void Apply0161m() {
    SetPrg32(0x8000, (board.latch >> 3) & 1);
    SetChr8(board.latch & 7);
}
void ApplyChrFromBit7() {  // SA-72007 and SA-0036
    SetPrg32(0x8000, 0);
    SetChr8(board.latch >> 7);
}
void Apply72008() {
    SetPrg32(0x8000, (board.latch >> 2) & 1);
    SetChr8(board.latch & 3);
}
void ApplyTcU01() {
    SetPrg32(0x8000, (board.latch >> 2) & 1);
    SetChr8((board.latch >> 3) & 0x0F);
}

constexpr LatchBoard kSa0161m = {Apply0161m, true};
constexpr LatchBoard kSa72007 = {ApplyChrFromBit7, true};
constexpr LatchBoard kSa72008 = {Apply72008, true};
constexpr LatchBoard kSa0036 = {ApplyChrFromBit7, false};
constexpr LatchBoard kSa0037 = {Apply0161m, false};
constexpr LatchBoard kTcU01 = {ApplyTcU01, false};

void LatchWrite(uint16_t address, uint8_t value) {
    if (latchBoard->lowRange && !(address & 0x100)) return;
    board.latch = value;
    latchBoard->apply();
}

// TC-U01-1.5M decodes A8, A1 and A0; every write in its range re-applies the latch.
void TcU01Write(uint16_t address, uint8_t value) {
    if ((address & 0x103) == 0x102) board.latch = value;
    latchBoard->apply();
}

void LatchPower() {
    board.latch = 0;
    latchBoard->apply();
    if (latchBoard == &kTcU01)
        SetWriteHandler(0x4100, 0xFFFF, TcU01Write);
    else if (latchBoard->lowRange)
        SetWriteHandler(0x4100, 0x5FFF, LatchWrite);
    else
        SetWriteHandler(0x8000, 0xFFFF, LatchWrite);
    InstallPrgRead();
}

void LatchRestore(int) {
    latchBoard->apply();
}

int LatchInit(CartRecord* record, const LatchBoard* kind) {
    latchBoard = kind;
    AddStateFields(&board.latch, sizeof board.latch, false, "LATC");
    StateRestoreHook = LatchRestore;
    record->power = LatchPower;
    return 1;
}

// Registers at $4100-$7FFF: an even address with A8 set and A14 set selects the command.
bool IsCommandAddress(uint16_t address) {
    return (address & 0x4101) == 0x4100;
}

// 74LS374N.
enum : int { kPrg = 0, kChr = 1, kMirroring = 2 };

void Ls374nApply() {
    SetPrg32(0x8000, board.latches[kPrg]);
    SetChr8(board.latches[kChr]);
    SetMirroring(board.latches[kMirroring] & 1);
}

void Ls374nWrite(uint16_t address, uint8_t value) {
    if (IsCommandAddress(address)) {
        board.command = value & 7;
    } else {
        uint8_t* latches = board.latches;
        switch (board.command) {
            case 0:
                latches[kPrg] = 0;
                latches[kChr] = 3;
                break;
            case 4: latches[kChr] = static_cast<uint8_t>((latches[kChr] & 3) + value * 4); break;
            case 5: latches[kPrg] = value & 7; break;
            case 6: latches[kChr] = static_cast<uint8_t>((latches[kChr] & 0x1C) + (value & 3)); break;
            case 7: latches[kMirroring] = value & 1; break;
            default: break;
        }
    }
    Ls374nApply();
}

void Ls374nPower() {
    board.command = 0;
    board.latches[kPrg] = 0;
    board.latches[kChr] = 3;
    board.latches[kMirroring] = 0;
    Ls374nApply();
    SetWriteHandler(0x4100, 0x7FFF, Ls374nWrite);
    InstallPrgRead();
}

void Ls374nRestore(int) {
    Ls374nApply();
}

// 8259A and 8259B: 2 KiB CHR banks from R0-R3 with outer bits in R4, PRG in R5, mirroring in R7.
bool sachen8259b;

void Sachen8259Apply() {
    const uint8_t* r = board.registers;
    SetPrg32(0x8000, r[5] & 7);
    // A cartridge with CHR RAM from the loader has nothing to bank.
    if (!UnifHasBoardChrRam()) {
        for (int j = 0; j < 4; ++j) {
            uint32_t bank =
                sachen8259b ? ((r[4] << 3) & 0x3F) + (r[j] & 7) : ((r[j] << 1) & 0x0F) + (j & 1) + ((r[4] << 4) & 0x7F);
            SetChr2(j * 0x800, bank);
        }
    }
    switch ((r[7] >> 1) & 3) {
        case 0: SetNametables(0, 0, 0, 1); break;
        case 1: SetMirroring(0); break;
        case 2: SetMirroring(1); break;
        default: SetMirroring(2); break;
    }
}

void Sachen8259Write(uint16_t address, uint8_t value) {
    if (IsCommandAddress(address))
        board.command = value;
    else
        board.registers[board.command & 7] = value;
    Sachen8259Apply();
}

void Sachen8259Power() {
    board.command = 0;
    for (uint8_t& r : board.registers) r = 0;
    if (UnifHasBoardChrRam()) SetChr8(0);
    Sachen8259Apply();
    SetWriteHandler(0x4100, 0x7FFF, Sachen8259Write);
    InstallPrgRead();
}

void Sachen8259Restore(int) {
    Sachen8259Apply();
}

int Sachen8259Init(CartRecord* record, bool variantB) {
    sachen8259b = variantB;
    AddStateFields(&board.command, sizeof board.command, false, "CMD");
    AddStateFields(board.registers, sizeof board.registers, false, "LATC");
    StateRestoreHook = Sachen8259Restore;
    record->power = Sachen8259Power;
    return 1;
}

}  // namespace

int Sa0161mInit(CartRecord* record) {
    return LatchInit(record, &kSa0161m);
}
int Sa72007Init(CartRecord* record) {
    return LatchInit(record, &kSa72007);
}
int Sa72008Init(CartRecord* record) {
    return LatchInit(record, &kSa72008);
}
int Sa0036Init(CartRecord* record) {
    return LatchInit(record, &kSa0036);
}
int Sa0037Init(CartRecord* record) {
    return LatchInit(record, &kSa0037);
}
int TcU0115mInit(CartRecord* record) {
    return LatchInit(record, &kTcU01);
}

int Sachen74ls374nInit(CartRecord* record) {
    AddStateFields(&board.command, sizeof board.command, false, "CMD");
    AddStateFields(board.latches, sizeof board.latches, false, "LATC");
    StateRestoreHook = Ls374nRestore;
    record->power = Ls374nPower;
    return 1;
}

int Sachen8259aInit(CartRecord* record) {
    return Sachen8259Init(record, false);
}
int Sachen8259bInit(CartRecord* record) {
    return Sachen8259Init(record, true);
}
