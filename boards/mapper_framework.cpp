/*
 * Looks up cartridge boards by iNES number or UNIF name, and gives old-style mappers a common
 * machine to run on. Those mappers share the single State object: OldMapperSelect stores the
 * loader's decisions in it and makes OldMapperPower the power hook. At power-on that function
 * clears memory, maps default banks, registers the state fields and finally runs the mapper's own
 * routine. The OldSet calls map a bank and also record it, so that OldMapperRestore can replay the
 * mapping once a state has been loaded.
 */
#include "boards/mapper_framework.h"

#include <cstdio>
#include <cstring>

#include "boards/bandai.h"
#include "boards/asic_misc.h"
#include "boards/discrete.h"
#include "boards/irem_jaleco_taito.h"
#include "boards/konami_vrc.h"
#include "boards/mmc1.h"
#include "boards/mmc3.h"
#include "boards/mmc3_clones.h"
#include "boards/mmc3_variants.h"
#include "boards/mmc5.h"
#include "boards/multicart_discrete.h"
#include "boards/namco.h"
#include "boards/sunsoft.h"
#include "boards/unif_boards.h"
#include "core/address_space.h"
#include "core/log.h"
#include "core/machine.h"
#include "features/cheats.h"
#include "features/state_sections.h"
#include "features/vs_unisystem.h"

namespace OldMapper {
// One static instance serves whichever old-style cartridge is loaded, so save areas and handlers
// may point into it without anyone having to free it.
State old;
}

using OldMapper::old;

namespace {

constexpr uint32_t kWorkRamBase = 0x6000;
// Also serves as an index mask in the work RAM handlers, so it must remain a power of two.
constexpr uint32_t kWorkRamSize = sizeof(OldMapper::Memory::workRam);

// The UNIF NROM family: fixed 32 KiB (or one 16 KiB bank seen twice) and 8 KiB of CHR.
void NromPower() {
    SetPrg16(0x8000, 0);
    SetPrg16(0xC000, 1);
    SetChr8(0);
    SetReadHandler(0x8000, 0xFFFF, CartRead);
}

void Nrom128Power() {
    SetPrg16(0x8000, 0);
    SetPrg16(0xC000, 0);
    SetChr8(0);
    SetReadHandler(0x8000, 0xFFFF, CartRead);
}

int NromInit(CartRecord* record) {
    record->power = NromPower;
    return 1;
}

int Nrom128Init(CartRecord* record) {
    record->power = Nrom128Power;
    return 1;
}

struct OldMapperEntry {
    int mapper;
    OldMapperRoutine routine;
};

// Old-style mappers by number; 0 needs no routine: the common set-up of OldMapperPower is the
// whole of NROM. Routines of the other ASIC and multicart boards arrive with those boards.
constexpr OldMapperEntry kOldMappers[] = {
    {0, nullptr},          {2, Mapper2Power},     {3, Mapper3Power},     {7, Mapper7Power},     {8, Mapper8Power},
    {11, Mapper11Power},   {13, Mapper13Power},   {15, Mapper15Power},   {34, Mapper34Power},   {41, Mapper41Power},
    {46, Mapper46Power},   {51, Mapper51Power},   {57, Mapper57Power},   {58, Mapper58Power},   {59, Mapper59Power},
    {60, Mapper60Power},   {61, Mapper61Power},   {62, Mapper62Power},   {66, Mapper66Power},   {70, Mapper70Power},
    {71, Mapper71Power},   {72, Mapper72Power},   {77, Mapper77Power},   {78, Mapper78Power},   {79, Mapper79Power},
    {83, Mapper83Power},   {86, Mapper86Power},   {87, Mapper87Power},   {89, Mapper89Power},   {92, Mapper92Power},
    {93, Mapper93Power},   {94, Mapper94Power},   {96, Mapper96Power},   {97, Mapper97Power},   {99, Mapper99Power},
    {107, Mapper107Power}, {113, Mapper113Power}, {114, Mapper114Power}, {140, Mapper140Power}, {144, Mapper144Power},
    {152, Mapper152Power}, {156, Mapper156Power}, {180, Mapper180Power}, {182, Mapper182Power}, {184, Mapper184Power},
    {185, Mapper185Power}, {189, Mapper189Power}, {193, Mapper193Power}, {200, Mapper200Power}, {201, Mapper201Power},
    {202, Mapper202Power}, {203, Mapper203Power}, {225, Mapper225Power}, {226, Mapper226Power}, {227, Mapper227Power},
    {228, Mapper228Power}, {229, Mapper229Power}, {230, Mapper230Power}, {231, Mapper231Power}, {232, Mapper232Power},
    {234, Mapper234Power}, {235, Mapper235Power}, {240, Mapper240Power}, {241, Mapper241Power}, {242, Mapper242Power},
    {244, Mapper244Power}, {246, Mapper246Power}, {248, Mapper248Power}, {255, Mapper255Power},
    {16, Mapper16Power},   {153, Mapper153Power}, {157, Mapper157Power}, {159, Mapper159Power},
    {18, Mapper18Power},   {32, Mapper32Power},   {33, Mapper33Power},   {48, Mapper48Power},   {65, Mapper65Power},
    {80, Mapper80Power},   {82, Mapper82Power},   {91, Mapper91Power},   {117, Mapper117Power}, {207, Mapper207Power},
    {6, Mapper6Power},     {9, Mapper9Power},     {10, Mapper10Power},   {17, Mapper17Power},   {40, Mapper40Power},
    {42, Mapper42Power},   {43, Mapper43Power},   {50, Mapper50Power},   {64, Mapper64Power},   {158, Mapper158Power},
    {21, Mapper21Power},   {22, Mapper22Power},   {23, Mapper23Power},   {24, Mapper24Power},   {25, Mapper25Power},
    {26, Mapper26Power},   {73, Mapper73Power},   {75, Mapper75Power},   {85, Mapper85Power},   {151, Mapper151Power},
    {67, Mapper67Power}, {68, Mapper68Power}, {69, Mapper69Power}, {76, Mapper76Power}, {88, Mapper88Power},
    {112, Mapper112Power}, {154, Mapper154Power},
};

// Spreads the list into an array indexed by mapper number, which must be below 256. Unlisted
// numbers stay null, as does 0; OldMapperPower tells the two cases apart by the number itself.
constexpr std::array<OldMapperRoutine, 256> BuildOldMapperTable() {
    std::array<OldMapperRoutine, 256> table{};
    for (const OldMapperEntry& entry : kOldMappers) table[entry.mapper] = entry.routine;
    return table;
}

// Mappers that keep the 32 KiB extra RAM, that always use the CHR RAM, and that register their own.
bool UsesExtraRam(int mapper) {
    // This decides only whether the extra RAM goes into saved states; the memory itself is there
    // for every mapper.
    return mapper == 6 || mapper == 19 || mapper == 69 || mapper == 85 || mapper == 96;
}
bool AlwaysUsesChrRam(int mapper) {
    return mapper == 6 || mapper == 19;
}
bool OwnsChrRam(int mapper) {
    // These two are left out of the common CHR RAM field, even when the image has no CHR ROM.
    return mapper == 13 || mapper == 96;
}
bool HasNoSharedRegisters(int mapper) {
    return mapper == 0 || mapper == 13 || mapper == 96;
}

void AddOldMapperStateFields() {
    // Runs at every power-on, so the list is emptied first; otherwise the same fields would be
    // registered again each time.
    ResetStateFields(nullptr, nullptr);
    if (gameInfo && gameInfo->kind == kGameVsUnisystem) AddVsStateFields();
    AddStateFields(old.memory.workRam, sizeof old.memory.workRam, false, "WRAM");
    if (UsesExtraRam(old.mapper)) AddStateFields(old.memory.extraRam, sizeof old.memory.extraRam, false, "MEXR");
    if ((!old.hasChrRom || AlwaysUsesChrRam(old.mapper)) && !OwnsChrRam(old.mapper))
        AddStateFields(old.memory.chrRam, sizeof old.memory.chrRam, false, "CHRR");
    if (old.fourScreen) AddStateFields(old.memory.nametableRam, sizeof old.memory.nametableRam, false, "EXNR");
    // For these mappers, neither the bank lists nor the interrupt fields below become part of the
    // state.
    if (HasNoSharedRegisters(old.mapper)) return;
    AddStateFields(old.memory.mapperBytes, sizeof old.memory.mapperBytes, false, "MPBY");
    AddStateFields(&old.mirroring, sizeof old.mirroring, false, "MIRR");
    // Of the fields added here, the flag is true for the multi-byte integers and false for single
    // bytes and byte arrays.
    AddStateFields(&old.irqCounter, sizeof old.irqCounter, true, "IRQC");
    AddStateFields(&old.irqLatch, sizeof old.irqLatch, true, "IQL1");
    AddStateFields(&old.irqEnable, sizeof old.irqEnable, false, "IRQA");
    AddStateFields(old.memory.prgBankList, sizeof old.memory.prgBankList, false, "PBL");
    for (int page = 0; page < 8; ++page) {
        // Room for exactly four characters, CBL0 to CBL7, and the terminator.
        char tag[5];
        snprintf(tag, sizeof tag, "CBL%d", page);
        AddStateFields(&old.chrBankList[page], sizeof old.chrBankList[page], true, tag);
    }
}

// Breaks a larger bank into the 1 KiB banks it consists of, the unit in which OldMapperRestore
// maps them. A 4 KiB bank 5 at $1000 fills entries 4 to 7 with 20 to 23. The loop stops at entry 7
// even if the address and size would reach further.
void RecordChrBanks(uint32_t address, uint32_t bank, int pages) {
    int first = (address >> 10) & 7;
    for (int i = 0; i < pages && first + i < 8; ++i)
        old.chrBankList[first + i] = static_cast<uint16_t>(bank * pages + i);
}

}  // namespace

// Passes on the pointers, not the contents, so the areas stay valid only as long as the board's
// memory does. A negative size becomes 0 instead of turning into a huge unsigned number.
BatteryAreas CartBatteryAreas(const CartRecord& record) {
    BatteryAreas areas{};
    for (int i = 0; i < 4; ++i) {
        areas.saveRam[i] = record.saveRam[i];
        areas.saveRamSize[i] = record.saveRamSize[i] > 0 ? static_cast<uint32_t>(record.saveRamSize[i]) : 0;
    }
    areas.hasBattery = record.hasBattery != 0;
    return areas;
}

// New-style mappers by number, in search order. Namco 163 (19), the 90/160/209 family,
// 95, 164, 188, 206 and 210 arrive with their boards.
const iNesBoard iNesBoardTable[] = {
    {1, Mmc1Init},        {4, Mmc3Init},        {12, Mapper12Init},   {44, Mapper44Init},   {45, Mapper45Init},
    {47, Mapper47Init},   {49, Mapper49Init},   {52, Mapper52Init},   {74, Mapper74Init},   {165, Mapper165Init},
    {105, Mapper105Init}, {115, Mapper115Init}, {116, Mapper116Init}, {118, Mapper118Init}, {119, Mapper119Init},
    {155, Mapper155Init}, {187, Mapper187Init}, {208, Mapper208Init}, {245, Mapper245Init}, {249, Mapper249Init},
    {250, Mapper250Init},
    {90, Mapper90Init},   {160, Mapper90Init},  {209, Mapper209Init}, {164, Mapper164Init}, {188, Mapper188Init},
    {5, Mmc5Init},  // MMC5
    {19, Mapper19Init}, {95, Mapper95Init}, {206, Mapper206Init}, {210, Mapper210Init},
    {-1, nullptr},
};

const iNesBoard* iNesBoards = iNesBoardTable;

// The first match wins and an unknown number gives null. The search stops at the first negative
// number, so any table put behind iNesBoards needs that end mark.
MapperInit FindiNesBoard(int mapper) {
    for (const iNesBoard* board = iNesBoards; board->mapper >= 0; ++board)
        if (board->mapper == mapper) return board->init;
    return nullptr;
}

const std::array<OldMapperRoutine, 256> iNesMapperTable = BuildOldMapperTable();

// UNIF boards by name. Entries arrive with their boards; the full table, in order:
// "TC-U01-1.5M", "Sachen-8259B" [2], "Sachen-8259A" [2], "Sachen-74LS374N", "SA-016-1M",
// "SA-72007", "SA-72008", "SA-0036", "SA-0037", "H2288", "8237", "HKROM", "EWROM", "EKROM",
// "ELROM", "ETROM", "SAROM", "SBROM", "SCROM", "SEROM", "SGROM", "SKROM", "SLROM", "SL1ROM",
// "SNROM", "SOROM", "TGROM", "TR1ROM" [1], "TEROM", "TFROM", "TLROM", "TKROM", "TSROM", "TLSROM",
// "TKSROM", "TQROM", "TVROM" [1], "CPROM", "CNROM", "GNROM", "NROM", "RROM", "RROM-128",
// "NROM-128", "NROM-256", "MHROM", "UNROM", "MARIO1-MALEE2", "Supervision16in1",
// "NovelDiamond9999999in1", "Super24in1SC03". TFROM shares TR1ROM's init, TVROM TLROM's.
const BoardInfo UnifBoardTable[] = {
    {"HKROM", HkromInit, 0},
    {"SAROM", SaromInit, 0},
    {"SBROM", SbromInit, 0},
    {"SCROM", ScromInit, 0},
    {"SEROM", SeromInit, 0},
    {"SGROM", SgromInit, 0},
    {"SKROM", SkromInit, 0},
    {"SLROM", SlromInit, 0},
    {"SL1ROM", Sl1romInit, 0},
    {"SNROM", SnromInit, 0},
    {"SOROM", SoromInit, 0},
    {"TGROM", TgromInit, 0},
    {"TR1ROM", Tr1romInit, kBoardFourScreen},
    {"TEROM", TeromInit, 0},
    {"TFROM", Tr1romInit, 0},
    {"TLROM", TlromInit, 0},
    {"TKROM", TkromInit, 0},
    {"TSROM", TsromInit, 0},
    {"TLSROM", TlsromInit, 0},
    {"TKSROM", TksromInit, 0},
    {"TQROM", TqromInit, 0},
    {"TVROM", TlromInit, kBoardFourScreen},
    {"NROM", NromInit, 0},
    {"RROM", Nrom128Init, 0},
    {"RROM-128", Nrom128Init, 0},
    {"NROM-128", Nrom128Init, 0},
    {"NROM-256", NromInit, 0},
    {"EWROM", EwromInit, 0},
    {"EKROM", EkromInit, 0},
    {"ELROM", ElromInit, 0},
    {"ETROM", EtromInit, 0},
    // Sachen, multicart and discrete boards under their UNIF names.
    {"TC-U01-1.5M", TcU0115mInit, 0},
    {"Sachen-8259B", Sachen8259bInit, kBoardChrRam},
    {"Sachen-8259A", Sachen8259aInit, kBoardChrRam},
    {"Sachen-74LS374N", Sachen74ls374nInit, 0},
    {"SA-016-1M", Sa0161mInit, 0},
    {"SA-72007", Sa72007Init, 0},
    {"SA-72008", Sa72008Init, 0},
    {"SA-0036", Sa0036Init, 0},
    {"SA-0037", Sa0037Init, 0},
    {"H2288", H2288Init, 0},
    {"8237", Unl8237Init, 0},
    {"CPROM", UnifCpromInit, 0},
    {"CNROM", UnifCnromInit, 0},
    {"GNROM", UnifGnromInit, 0},
    {"MHROM", UnifMhromInit, 0},
    {"UNROM", UnifUnromInit, 0},
    {"MARIO1-MALEE2", Mario1Malee2Init, 0},
    {"Supervision16in1", Supervision16in1Init, 0},
    {"NovelDiamond9999999in1", NovelDiamondInit, 0},
    {"Super24in1SC03", Super24in1Init, 0},
    {nullptr, nullptr, 0},
};

// The name must not be null, since it goes straight to strcmp. An unknown name returns null, not
// the closing entry.
const BoardInfo* FindUnifBoard(const char* name) {
    for (const BoardInfo* board = UnifBoardTable; board->name; ++board)
        if (strcmp(board->name, name) == 0) return board;
    return nullptr;
}

// Without this, a hook such as the restore function mapper 85 installs would still be called for
// the next old-style cartridge.
void ClearOldMapperHooks() {
    old.reset = nullptr;
    old.close = nullptr;
    old.restore = nullptr;
}

// Only notes the choice; no bank is mapped until the power hook runs. The number is not checked
// here, so an unsupported mapper is first reported at power-on.
void OldMapperSelect(CartRecord* record, int mapper, bool hasChrRom, bool fourScreen) {
    old.mapper = mapper;
    old.hasChrRom = hasChrRom;
    old.hasBattery = record->hasBattery != 0;
    old.fourScreen = fourScreen;
    old.mirroring = static_cast<uint8_t>(record->mirroring);
    record->power = OldMapperPower;
    // The save area is the work RAM itself, so the battery file is read into and written from the
    // very bytes the game uses.
    if (old.hasBattery) {
        record->saveRam[0] = old.memory.workRam;
        record->saveRamSize[0] = kWorkRamSize;
    }
}

// The order matters: hooks and memory are cleared before anything is recorded in them, and the
// mapper's routine comes last so that its handlers, banks and hooks replace the defaults.
void OldMapperPower() {
    SetReadHandler(0x8000, 0xFFFF, CartRead);
    StateRestoreHook = OldMapperRestore;
    ClearOldMapperHooks();

    SetPrg8r(1, kWorkRamBase, 0);
    SetReadHandler(kWorkRamBase, 0x7FFF, OldWorkRamRead);
    SetWriteHandler(kWorkRamBase, 0x7FFF, OldWorkRamWrite);
    AddCheatRam(8, kWorkRamBase, old.memory.workRam);

    old.irqEnable = 0;
    old.irqLatch = 0;
    old.irqCounter = 0;

    // Battery-backed work RAM keeps what the battery file (or the last session) left in it.
    uint8_t* block = reinterpret_cast<uint8_t*>(&old.memory);
    // Work RAM is the first member of the block, so starting kWorkRamSize bytes in skips exactly
    // the battery area. The cleared part includes the bank list and the mapper's registers, so
    // this has to come before the bank calls below.
    if (old.hasBattery)
        memset(block + kWorkRamSize, 0, sizeof old.memory - kWorkRamSize);
    else
        memset(block, 0, sizeof old.memory);

    OldSetPrg16(0x8000, 0);
    // Only the low byte of each 8 KiB number is recorded, so the list holds 0xFE and 0xFF for
    // $C000 and $E000.
    OldSetPrg16(0xC000, ~0u);  // the last bank, whatever the PRG size
    // Registered even when there is CHR ROM, so that OldSetChrRam1 can map RAM pages on boards
    // having both.
    SetupChrChip(OldMapper::kChrRamChip, old.memory.chrRam, sizeof old.memory.chrRam, true);
    if (old.hasChrRom)
        OldSetChr8(0);
    else
        SetChrPointer8(old.memory.chrRam);

    // Comes after ResetStateFields has emptied the list and before the routine, so fields a mapper
    // adds for itself are kept.
    AddOldMapperStateFields();

    // The mask keeps the index inside the 256 entries. A number without a routine prints the error
    // but keeps the default banks mapped above.
    if (OldMapperRoutine routine = iNesMapperTable[old.mapper & 0xFF])
        routine();
    else if (old.mapper != 0)
        PrintError(Translate("iNES mapper #%d is not supported at all."), old.mapper);
}

// Rebuilds the mapping from the loaded lists. It uses the plain bank calls, as the lists already
// hold the right numbers.
void OldMapperRestore(int version) {
    // Mapper 0 has no bank lists in its state and keeps its power-on banks, so there is nothing to
    // replay.
    if (old.mapper != 0) {
        for (int slot = 0; slot < 4; ++slot) SetPrg8(0x8000 + slot * 0x2000, old.memory.prgBankList[slot]);
        if (old.hasChrRom)
            for (int page = 0; page < 8; ++page) SetChr1(page * 0x400, old.chrBankList[page]);
        // The mirroring byte is saved with the banks; without this a state would come back with
        // whatever nametables the game had before the load.
        if (old.mirroring == 0 || old.mirroring == 1)
            SetMirroring(old.mirroring);
        else if (old.mirroring == 16 || old.mirroring == 17)
            SetMirroring(2 + (old.mirroring & 1));
    }
    // Runs last so that a mapper with its own registers, such as 85, can override what was just
    // replayed from the lists.
    if (old.restore) old.restore(version);
}

// Numbers are recorded as one byte: bank 0x1FF is mapped as given but remembered as 0xFF.
void OldSetPrg8(uint32_t address, uint32_t bank) {
    SetPrg8(address, bank);
    // Mappings below $8000 have no slot in the list, and subtracting would give an index far
    // outside it. $C000 becomes 0x4000 >> 13 = slot 2.
    if (address >= 0x8000 && address <= 0xFFFF)
        old.memory.prgBankList[(address - 0x8000) >> 13] = static_cast<uint8_t>(bank);
}

// Recorded as two 8 KiB halves, so bank 3 at $8000 fills slots 0 and 1 with 6 and 7.
void OldSetPrg16(uint32_t address, uint32_t bank) {
    SetPrg16(address, bank);
    // The upper limit is $C000 because slot + 1 is written too and must not pass slot 3.
    if (address >= 0x8000 && address <= 0xC000) {
        int slot = (address - 0x8000) >> 13;
        old.memory.prgBankList[slot] = static_cast<uint8_t>(bank * 2);
        old.memory.prgBankList[slot + 1] = static_cast<uint8_t>(bank * 2 + 1);
    }
}

// Bank 2 is recorded as 8, 9, 10 and 11.
void OldSetPrg32(uint32_t bank) {
    SetPrg32(0x8000, bank);
    for (int slot = 0; slot < 4; ++slot) old.memory.prgBankList[slot] = static_cast<uint8_t>(bank * 4 + slot);
}

void OldSetChr1(uint32_t address, uint32_t bank) {
    SetChr1(address, bank);
    RecordChrBanks(address, bank, 1);
}

void OldSetChr2(uint32_t address, uint32_t bank) {
    SetChr2(address, bank);
    RecordChrBanks(address, bank, 2);
}

void OldSetChr4(uint32_t address, uint32_t bank) {
    SetChr4(address, bank);
    RecordChrBanks(address, bank, 4);
}

void OldSetChr8(uint32_t bank) {
    SetChr8(bank);
    RecordChrBanks(0, bank, 8);
}

// The 8 KiB CHR RAM has eight 1 KiB pages, so the bank number wraps at 8: bank 9 maps page 1.
void OldSetChrRam1(uint32_t address, uint32_t bank) {
    SetChr1r(OldMapper::kChrRamChip, address, bank & 7);
    old.chrBankList[(address >> 10) & 7] = static_cast<uint16_t>(bank & 7);
}

// Code 2 marks four-screen, which a mapper's mirroring register must not undo.
void OldSetMirroring(int mode) {
    if (old.mirroring == 2) return;
    old.mirroring = static_cast<uint8_t>(mode);
    SetMirroring(mode);
}

// For boards whose register bit has the opposite sense. Pass only 0 or 1, since flipping the
// lowest bit of another value would give an unrelated mode.
void OldSetMirroringInverted(int mode) {
    OldSetMirroring(mode ^ 1);
}

// Single-screen is recorded as 16 or 17 although SetMirroring takes 2 or 3. Recording 2 would look
// like four-screen and make OldSetMirroring ignore every later change.
void OldSetOneScreen(int nametable) {
    int screen = nametable == 0 ? 0 : 1;
    old.mirroring = static_cast<uint8_t>(16 + screen);
    SetMirroring(2 + screen);
}

// $6000 reads byte 0 and $7FFF byte 0x1FFF; the mask keeps any other address inside the array by
// wrapping it.
uint8_t OldWorkRamRead(uint16_t address) {
    return old.memory.workRam[(address - kWorkRamBase) & (kWorkRamSize - 1)];
}

// Writes land directly in the battery area when there is one, so no separate copy has to be made
// before saving.
void OldWorkRamWrite(uint16_t address, uint8_t value) {
    old.memory.workRam[(address - kWorkRamBase) & (kWorkRamSize - 1)] = value;
}
