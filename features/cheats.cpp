/*
 * Applies cheats to the running game, searches RAM for new ones and runs the Game Genie program
 * ahead of a game, over one shared State. Edits of the list go through Changed, which marks it for
 * saving and reinstalls the read hooks, while ApplyRamCheats pokes the old-style entries into RAM.
 * RAM cheats and the search see only pages registered with AddCheatRam. The Game Genie part runs
 * from LoadGameGenieRom to PowerGameGenie, and a zero written to $8000 then swaps the code screen
 * for the game with its patches.
 */
#include "features/cheats.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "core/address_space.h"
#include "core/alloc.h"
#include "core/cart.h"
#include "core/file_io.h"
#include "core/log.h"
#include "media/game_path.h"

namespace Cheats {

constexpr int kRamPages = 64;  // 1 KiB each
constexpr int kMaxHooks = 256;
// A flag above the low byte that holds the original value. Excluding an address only sets this
// bit, so 0x0005 becomes 0x4005 and UnhideExcluded can bring the 5 back.
constexpr uint16_t kSearchExcluded = 0x4000;
constexpr uint16_t kSearchNotRam = 0x8000;

struct CheatEntry {
    std::string name;
    uint16_t address;
    uint8_t value;
    int compare;  // -1: none
    int type;
    bool enabled;
};

// A copy of the list entry's fields for one hooked address. The saved handler serves both the
// compare check and the removal of the hook.
struct Hook {
    uint16_t address;
    uint8_t value;
    int compare;
    ReadHandler saved;
};

// The Game Genie program image: 4 KiB of program mirrored over $8000-$FFFF, then its 256 bytes
// of patterns four times over, so one 1 KiB pattern page shows them.
constexpr int kGameGenieProgramSize = 0x1000;
constexpr int kGameGeniePatternSize = 256;
constexpr int kGameGenieImageSize = kGameGenieProgramSize + 0x400;

// One of the three patches that the code screen fills in through GameGenieWrite. The saved handler
// stays null until EndCodeScreen installs the patch.
struct GameGenieSlot {
    uint16_t address;
    uint8_t compare;
    uint8_t value;
    ReadHandler saved;
};

struct State {
    std::vector<CheatEntry> list;
    bool changed = false;
    uint8_t* ramPages[kRamPages] = {};  // not biased: the byte of address a is ramPages[a >> 10][a & 0x3FF]
    Hook hooks[kMaxHooks] = {};
    int hookCount = 0;
    uint16_t* searchBuffer = nullptr;  // one entry per CPU address

    int gameGenieState = 0;
    uint8_t* gameGenieImage = nullptr;
    GameGenieSlot slots[3] = {};
    // The complement of the last nonzero byte written to $8000: bits 1 to 3 make slots 0 to 2
    // ignore their compare, bits 4 to 6 enable them.
    uint8_t control = 0;
    uint8_t* shadowPatternPages[Cart::kPatternPages] = {};
};
State cheats;

}  // namespace Cheats

using Cheats::cheats;

namespace {

// Null where no RAM is registered, which callers must check. Address $6123 gives page 24 and
// offset $123.
uint8_t* RamByte(uint32_t address) {
    uint8_t* page = cheats.ramPages[(address >> 10) & 63];
    return page ? page + (address & 0x3FF) : nullptr;
}

void NoMemory() {
    PrintError("%s", Translate("Error allocating memory for cheat data."));
}

// Serves all hooked addresses and finds the hook by a linear scan. With a compare, the byte
// underneath is fetched through the saved handler and replaced only on a match, so other data
// banked in at that address reads through unchanged.
uint8_t SubstituteRead(uint16_t address) {
    for (int i = 0; i < cheats.hookCount; ++i) {
        const Cheats::Hook& hook = cheats.hooks[i];
        if (hook.address != address) continue;
        if (hook.compare != -1) {
            uint8_t byte = hook.saved(address);
            if (byte != hook.compare) return byte;
        }
        return hook.value;
    }
    return DefaultRead(address);  // not reached: the handler is only installed with its entry
}

void Changed() {
    cheats.changed = true;
    RebuildCheatHooks();
}

// Names end at the line's end; control characters become spaces (bytes of UTF-8 text stay).
std::string CleanName(const char* text) {
    std::string name;
    for (const char* c = text; *c && *c != '\r' && *c != '\n'; ++c)
        name.push_back(static_cast<unsigned char>(*c) < 32 ? ' ' : *c);
    return name;
}

// "[S][C][:]aaaa:vv[:cc]:name"; false for a line that does not parse.
bool ParseCheatLine(const char* line, Cheats::CheatEntry* entry) {
    // The markers are upper case and CheatLine writes its digits in lower case, so the c of c000
    // is not taken for the compare marker. "SC:8000:12:34:Door" gives a disabled substitute at
    // $8000 with value $12 and compare $34.
    const char* p = line;
    entry->type = kCheatOldStyle;
    entry->enabled = true;
    entry->compare = -1;
    bool hasCompare = false;
    if (*p == 'S') {
        entry->type = kCheatReadSubstitute;
        ++p;
    }
    if (*p == 'C') {
        hasCompare = true;
        ++p;
    }
    if (*p == ':') {
        entry->enabled = false;
        ++p;
    }
    unsigned address = 0, value = 0, compare = 0;
    // Receives the number of characters read from %n. Neither %n nor the skipped colons count in
    // sscanf's result, hence the 3 and the 2 below.
    int end = 0;
    if (hasCompare) {
        if (sscanf(p, "%04x%*[:]%02x%*[:]%02x%n", &address, &value, &compare, &end) != 3) return false;
        entry->compare = static_cast<int>(compare & 0xFF);
    } else if (sscanf(p, "%04x%*[:]%02x%n", &address, &value, &end) != 2) {
        return false;
    }
    // The name follows the fields and their ':'; a line that ends there has none.
    const char* name = p + end;
    if (*name == ':') ++name;
    entry->address = static_cast<uint16_t>(address);
    entry->value = static_cast<uint8_t>(value);
    entry->name = CleanName(name);
    return true;
}

// The inverse of ParseCheatLine: an enabled RAM cheat at $0075 with value 9 and the name Lives
// becomes "0075:09:Lives".
std::string CheatLine(const Cheats::CheatEntry& entry) {
    std::string line;
    if (entry.type == kCheatReadSubstitute) line += 'S';
    if (entry.compare != -1) line += 'C';
    if (!entry.enabled) line += ':';
    char fields[16];
    if (entry.compare != -1)
        snprintf(fields, sizeof fields, "%04x:%02x:%02x:", entry.address, entry.value, entry.compare);
    else
        snprintf(fields, sizeof fields, "%04x:%02x:", entry.address, entry.value);
    return line + fields + entry.name + "\n";
}

// The name pointer is borrowed from the entry, so a CheatInfo holds only until the list next
// changes.
CheatInfo InfoOf(const Cheats::CheatEntry& entry) {
    return {entry.name.c_str(), entry.address, entry.value, entry.compare, entry.enabled, entry.type};
}

bool ValidIndex(int index) {
    return index >= 0 && static_cast<size_t>(index) < cheats.list.size();
}

}  // namespace

void ResetCheatPages() {
    for (auto& page : cheats.ramPages) page = nullptr;
}

// Eight pages at $6000 fill entries 24 to 31. Only pointers are kept, so the memory must stay
// valid until ResetCheatPages.
void AddCheatRam(int pageCount, uint32_t address, uint8_t* memory) {
    if (!memory) return;
    uint32_t first = address >> 10;
    for (int i = 0; i < pageCount; ++i) {
        if (first + i >= static_cast<uint32_t>(Cheats::kRamPages)) break;
        cheats.ramPages[first + i] = memory + i * 0x400;
    }
}

// Writes straight into the registered memory, not through the write handlers, and takes no notice
// of the compare.
void ApplyRamCheats() {
    for (const auto& entry : cheats.list) {
        if (!entry.enabled || entry.type != kCheatOldStyle) continue;
        if (uint8_t* byte = RamByte(entry.address)) *byte = entry.value;
    }
}

void RebuildCheatHooks() {
    // The old hooks come off first. Otherwise GetReadHandler below would find SubstituteRead at an
    // address still hooked, and its entry would be taken for a duplicate.
    for (int i = 0; i < cheats.hookCount; ++i)
        SetReadHandler(cheats.hooks[i].address, cheats.hooks[i].address, cheats.hooks[i].saved);
    cheats.hookCount = 0;
    for (const auto& entry : cheats.list) {
        if (!entry.enabled || entry.type != kCheatReadSubstitute) continue;
        ReadHandler current = GetReadHandler(entry.address);
        if (current == SubstituteRead) continue;  // a second cheat on an address has no effect
        if (cheats.hookCount >= Cheats::kMaxHooks) break;
        cheats.hooks[cheats.hookCount++] = {entry.address, entry.value, entry.compare, current};
        SetReadHandler(entry.address, entry.address, SubstituteRead);
    }
}

// Appends to whatever the list holds and skips lines that do not parse. Entries go in without
// Changed, so a later SaveCheats leaves the game's file alone unless the list is edited. The hooks
// are taken off at the start and therefore rebuilt on both ways out, also when no file opens.
void LoadCheats(const char* file) {
    cheats.changed = false;
    for (int i = 0; i < cheats.hookCount; ++i)
        SetReadHandler(cheats.hooks[i].address, cheats.hooks[i].address, cheats.hooks[i].saved);
    cheats.hookCount = 0;
    FILE* stream = file ? OpenRegularFile(file) : OpenSideFile(ComposePath(kPathCheats, 0, nullptr));
    if (!stream) {
        RebuildCheatHooks();
        return;
    }
    char line[2048];
    while (fgets(line, sizeof line, stream)) {
        size_t length = strlen(line);
        // The rest of an over-long line is not a line of its own.
        if (length == sizeof line - 1 && line[length - 1] != '\n') {
            int c;
            while ((c = fgetc(stream)) != EOF && c != '\n') {
            }
        }
        Cheats::CheatEntry entry;
        if (!ParseCheatLine(line, &entry)) continue;
        try {
            cheats.list.push_back(std::move(entry));
        } catch (const std::bad_alloc&) {
            NoMemory();
            break;
        }
    }
    fclose(stream);
    RebuildCheatHooks();
}

// Also drops the search data and takes off the hooks, since RebuildCheatHooks runs on an emptied
// list. A given file is written even when nothing changed or discard is set, but with an empty
// list it is left as it is.
void SaveCheats(const char* file, bool discard) {
    free(cheats.searchBuffer);
    cheats.searchBuffer = nullptr;
    if (file || (cheats.changed && !discard)) {
        std::string path = file ? std::string(file) : ComposePath(kPathCheats, 0, nullptr);
        if (!cheats.list.empty()) {
            AtomicFile out(path);
            for (const auto& entry : cheats.list) {
                std::string line = CheatLine(entry);
                if (!out.Write(line.data(), line.size())) break;
            }
            if (!out.IsOpen() || !out.Commit()) PrintError("%s", Translate("Error saving cheats."));
        } else if (!file) {
            remove(path.c_str());
        }
    }
    cheats.list.clear();
    cheats.changed = false;
    RebuildCheatHooks();
}

bool AddCheat(const char* name, uint16_t address, uint8_t value, int compare, int type) {
    try {
        cheats.list.push_back({CleanName(name ? name : ""), address, value, compare, type, true});
    } catch (const std::bad_alloc&) {
        NoMemory();
        return false;
    }
    Changed();
    return true;
}

bool DeleteCheat(int index) {
    if (!ValidIndex(index)) return false;
    cheats.list.erase(cheats.list.begin() + index);
    Changed();
    return true;
}

// Works on the entry in place and then rebuilds the hooks, so a moved or retyped substitute lets
// go of its old address.
bool ModifyCheat(int index, const char* name, int address, int value, int compare, int enabled, int type) {
    if (!ValidIndex(index)) return false;
    Cheats::CheatEntry& entry = cheats.list[index];
    if (name) entry.name = CleanName(name);
    if (address >= 0) entry.address = static_cast<uint16_t>(address);
    if (value >= 0) entry.value = static_cast<uint8_t>(value);
    if (enabled >= 0) entry.enabled = enabled != 0;
    // A compare outside a byte would not survive the file: the old one stays.
    if (compare >= -1 && compare <= 255) entry.compare = compare;
    entry.type = type ? kCheatReadSubstitute : kCheatOldStyle;
    Changed();
    return true;
}

int ToggleCheat(int index) {
    if (!ValidIndex(index)) return -1;
    Cheats::CheatEntry& entry = cheats.list[index];
    entry.enabled = !entry.enabled;
    Changed();
    return entry.enabled ? 1 : 0;
}

bool GetCheat(int index, CheatInfo* info) {
    if (!ValidIndex(index)) return false;
    *info = InfoOf(cheats.list[index]);
    return true;
}

int CheatCount() {
    return static_cast<int>(cheats.list.size());
}

void ListCheats(bool (*callback)(int index, const CheatInfo& info, void* data), void* data) {
    for (size_t i = 0; i < cheats.list.size(); ++i)
        if (!callback(static_cast<int>(i), InfoOf(cheats.list[i]), data)) break;
}

// Game Genie letters: a letter's value is its position here.
namespace {
constexpr char kGameGenieLetters[] = "APZLGITYEOXUKSVN";

// Accepts either case. A character outside the alphabet counts as 0, the same as A, so decoding
// does not reject it.
int LetterValue(char c) {
    const char* at = strchr(kGameGenieLetters, toupper(static_cast<unsigned char>(c)));
    return at && *at ? static_cast<int>(at - kGameGenieLetters) : 0;
}
}  // namespace

// Each letter carries four bits, and bit 3 often belongs to another field than the low three.
// SXIOPO has the values 13, 10, 5, 9, 1, 9: the address terms $1000, $100, $50, $80, 8 and 1 join
// to $91D9, and the value is $A5 plus the last letter's 8, $AD. In an 8-letter code that value bit
// moves to the eighth letter, and the sixth letter's bit 3 goes to the compare.
bool DecodeGameGenie(const char* text, uint16_t* address, uint8_t* value, int* compare) {
    size_t length = strlen(text);
    if (length != 6 && length != 8) return false;
    int l[8] = {};
    for (size_t i = 0; i < length; ++i) l[i] = LetterValue(text[i]);
    *address = static_cast<uint16_t>(0x8000 | ((l[3] & 7) << 12) | ((l[5] & 7) << 8) | ((l[4] & 8) << 8) |
                                     ((l[2] & 7) << 4) | ((l[1] & 8) << 4) | (l[3] & 8) | (l[4] & 7));
    int low = ((l[0] & 8) << 4) | ((l[1] & 7) << 4) | (l[0] & 7);
    if (length == 6) {
        *value = static_cast<uint8_t>(low | (l[5] & 8));
        *compare = -1;
    } else {
        *value = static_cast<uint8_t>(low | (l[7] & 8));
        *compare = ((l[6] & 8) << 4) | ((l[7] & 7) << 4) | (l[5] & 8) | (l[6] & 7);
    }
    return true;
}

// Takes the bits apart in the reverse of DecodeGameGenie: $91D9 with value $AD and no compare
// gives SXIOPO again. The decoder goes by length and ignores the marker bit set here. On failure
// the buffer is left untouched.
bool EncodeGameGenie(uint16_t address, uint8_t value, int compare, char code[9]) {
    if (address < 0x8000 || compare < -1 || compare > 255) return false;
    int l[8] = {};
    bool eight = compare != -1;
    l[0] = ((value >> 4) & 8) | (value & 7);
    l[1] = ((address >> 4) & 8) | ((value >> 4) & 7);
    l[2] = (eight ? 8 : 0) | ((address >> 4) & 7);  // bit 3 marks an 8-letter code
    l[3] = (address & 8) | ((address >> 12) & 7);
    l[4] = ((address >> 8) & 8) | (address & 7);
    l[5] = (address >> 8) & 7;
    if (eight) {
        l[5] |= compare & 8;
        l[6] = ((compare >> 4) & 8) | (compare & 7);
        l[7] = (value & 8) | ((compare >> 4) & 7);
    } else {
        l[5] |= value & 8;
    }
    int length = eight ? 8 : 6;
    for (int i = 0; i < length; ++i) code[i] = kGameGenieLetters[l[i]];
    code[length] = 0;
    return true;
}

bool DecodeProActionReplay(const char* text, uint16_t* address, uint8_t* value, int* compare, int* type) {
    if (strlen(text) != 8) return false;
    // On its own, strtoul would also take leading spaces, a sign or a 0x prefix, and would stop
    // quietly at a bad digit.
    for (int i = 0; i < 8; ++i)
        if (!isxdigit(static_cast<unsigned char>(text[i]))) return false;
    unsigned long code = strtoul(text, nullptr, 16);
    unsigned b2 = (code >> 8) & 0xFF;
    unsigned b3 = code & 0xFF;
    *address = static_cast<uint16_t>((b3 << 8) | (b2 + 127));
    *value = 0;
    *compare = -1;
    *type = *address > 0xFF ? kCheatReadSubstitute : kCheatOldStyle;
    return true;
}

// The search buffer: an entry below 0x4000 is a candidate holding its original byte.
namespace {
// A new buffer marks every address as not RAM, so it has no candidates until ResetSearch fills it
// from the registered pages.
bool SearchBufferReady() {
    if (cheats.searchBuffer) return true;
    cheats.searchBuffer = static_cast<uint16_t*>(CheckedAlloc(0x10000 * sizeof(uint16_t)));
    if (!cheats.searchBuffer) {
        NoMemory();
        return false;
    }
    for (int a = 0; a < 0x10000; ++a) cheats.searchBuffer[a] = Cheats::kSearchNotRam;
    return true;
}

bool Candidate(uint16_t entry) {
    return !(entry & (Cheats::kSearchExcluded | Cheats::kSearchNotRam));
}
}  // namespace

void ResetSearch() {
    if (!SearchBufferReady()) return;
    for (int a = 0; a < 0x10000; ++a) {
        uint8_t* byte = RamByte(a);
        cheats.searchBuffer[a] = byte ? *byte : Cheats::kSearchNotRam;
    }
}

// Each call narrows the candidates left by the calls before. Differences are compared with the
// second argument, even for kSearchDifference, which ignores the first. An unknown kind excludes
// nothing.
void SearchCheats(int kind, uint8_t first, uint8_t second) {
    if (!SearchBufferReady()) return;
    for (int a = 0; a < 0x10000; ++a) {
        uint16_t& entry = cheats.searchBuffer[a];
        if (!Candidate(entry)) continue;
        uint8_t* byte = RamByte(a);
        if (!byte) continue;
        int original = entry & 0xFF;
        int current = *byte;
        // The distance has no sign and does not wrap: from 250 to 4 it is 246, not 10.
        int difference = abs(original - current);
        bool keep = false;
        switch (kind) {
            case kSearchOriginalAndCurrent: keep = original == first && current == second; break;
            case kSearchOriginalAndDifference: keep = original == first && difference == second; break;
            case kSearchDifference: keep = difference == second; break;
            case kSearchChanged: keep = original != current; break;
            case kSearchDecreased: keep = current < original; break;
            case kSearchIncreased: keep = current > original; break;
            default: keep = true; break;
        }
        if (!keep) entry |= Cheats::kSearchExcluded;
    }
    if (kind == kSearchIncreased) SetOriginalToCurrent();
}

// Excluded entries are passed over and keep their older original, which is what UnhideExcluded
// brings back.
void SetOriginalToCurrent() {
    if (!SearchBufferReady()) return;
    for (int a = 0; a < 0x10000; ++a) {
        uint16_t& entry = cheats.searchBuffer[a];
        if (!Candidate(entry)) continue;
        uint8_t* byte = RamByte(a);
        entry = byte ? *byte : Cheats::kSearchNotRam;
    }
}

void UnhideExcluded() {
    if (!SearchBufferReady()) return;
    for (int a = 0; a < 0x10000; ++a) cheats.searchBuffer[a] &= static_cast<uint16_t>(~Cheats::kSearchExcluded);
}

// RAM is checked again because ResetCheatPages may have dropped a page since the search began.
// ListSearchResults applies the same test, so its numbering agrees with this count.
int CountSearchResults() {
    if (!cheats.searchBuffer) return 0;
    int count = 0;
    for (int a = 0; a < 0x10000; ++a)
        if (Candidate(cheats.searchBuffer[a]) && RamByte(a)) ++count;
    return count;
}

// A negative last means no upper end. Candidates are numbered in address order, counting those
// before the range too, so 20 to 39 is always the second twenty.
void ListSearchResults(int first, int last, SearchResultCallback callback, void* data) {
    if (!cheats.searchBuffer) return;
    int number = 0;
    for (int a = 0; a < 0x10000; ++a) {
        uint16_t entry = cheats.searchBuffer[a];
        uint8_t* byte = RamByte(a);
        if (!Candidate(entry) || !byte) continue;
        if (number >= first && (last < 0 || number <= last))
            if (!callback(static_cast<uint16_t>(a), entry & 0xFF, *byte, data)) return;
        ++number;
    }
}

void ListSearchResults(SearchResultCallback callback, void* data) {
    ListSearchResults(0, -1, callback, data);
}

// The Game Genie overlay.
namespace {

uint8_t* GameGeniePatterns() {
    return cheats.gameGenieImage + Cheats::kGameGenieProgramSize;
}

// The mask repeats the 4 KiB program eight times over the range, so the CPU's vectors at $FFFA
// come from its last six bytes.
uint8_t GameGenieRead(uint16_t address) {
    return cheats.gameGenieImage[address & 0xFFF];
}

// A read handler receives only an address, so each slot has its own instance to know its patch.
// With control $12, slot 0 is enabled and returns its value whatever the byte; with $10 it does so
// only when the byte equals the compare.
template <int Slot>
uint8_t GameGenieSlotRead(uint16_t address) {
    const Cheats::GameGenieSlot& slot = cheats.slots[Slot];
    uint8_t byte = slot.saved(address);
    if ((cheats.control & (2 << Slot)) || byte == slot.compare) return slot.value;
    return byte;
}
constexpr ReadHandler kSlotReads[3] = {GameGenieSlotRead<0>, GameGenieSlotRead<1>, GameGenieSlotRead<2>};

// The game's pattern banking goes back into the PPU's table.
void RestorePatternPages() {
    // When the PPU's own table is already active, the shadow copy is empty or out of date and must
    // not overwrite it.
    if (Cart::cart.activePatternPages == Cart::cart.patternPages) return;
    for (int page = 0; page < Cart::kPatternPages; ++page)
        Cart::cart.patternPages[page] = cheats.shadowPatternPages[page];
    Cart::cart.activePatternPages = Cart::cart.patternPages;
}

// ... and its handlers into the live tables.
void LeaveCodeScreen() {
    cheats.gameGenieState = 2;
    RestorePatternPages();
    EndShadowing();
}

// The game's handlers come back before the slots go in, so that GetReadHandler finds them and not
// GameGenieRead. Slots on the same address chain: the later one reads through the earlier.
void EndCodeScreen() {
    LeaveCodeScreen();
    for (int i = 0; i < 3; ++i) {
        if (!(cheats.control & (0x10 << i))) continue;
        Cheats::GameGenieSlot& slot = cheats.slots[i];
        slot.saved = GetReadHandler(slot.address);
        SetReadHandler(slot.address, slot.address, kSlotReads[i]);
    }
}

// A nonzero write to $8000 sets the control bits, and a later zero starts the game with them. The
// next twelve addresses are four per slot: $8006 is offset 5, so slot 1 and its low address byte.
// The forced top bit keeps a patch within $8000-$FFFF.
void GameGenieWrite(uint16_t address, uint8_t value) {
    if (address > 0x800C) return;
    if (address == 0x8000) {
        if (value)
            cheats.control = static_cast<uint8_t>(~value);
        else if (cheats.gameGenieState == 1)
            EndCodeScreen();
        return;
    }
    Cheats::GameGenieSlot& slot = cheats.slots[(address - 0x8001) / 4];
    switch ((address - 0x8001) % 4) {
        case 0: slot.address = static_cast<uint16_t>(((value | 0x80) << 8) | (slot.address & 0xFF)); break;
        case 1: slot.address = static_cast<uint16_t>((slot.address & 0xFF00) | value); break;
        case 2: slot.compare = value; break;
        case 3: slot.value = value; break;
    }
}

}  // namespace

int GameGenieState() {
    return cheats.gameGenieState;
}

// On failure the image stays null, and PowerGameGenie then does nothing.
void LoadGameGenieRom() {
    if (cheats.gameGenieImage) {
        cheats.gameGenieState = 1;
        return;
    }
    std::string path = ComposePath(kPathGameGenieRom, 0, nullptr);
    std::string reason;
    FILE* file = OpenRegularFile(path.c_str(), &reason);
    if (!file) {
        PrintError("%s", Translate("Error opening Game Genie ROM image!"));
        PrintError(Translate("The Game Genie program is a file you supply: it is looked for as \"%s\" (%s). "
                             "The game starts without it."),
                   path.c_str(), reason.c_str());
        return;
    }
    auto* image = static_cast<uint8_t*>(CheckedAlloc(Cheats::kGameGenieImageSize));
    if (!image) {
        fclose(file);
        return;
    }
    uint8_t* patterns = image + Cheats::kGameGenieProgramSize;
    // These bytes decide the format. In a bare file they are the start of the program, so they
    // stay and reading goes on behind them; after an iNES header the program overwrites them.
    bool complete = fread(image, 1, 16, file) == 16;
    if (complete && image[0] == 78) {  // 'N' of an iNES header: 16 KiB of PRG, then the patterns
        // The 4096 bytes read and the 12288 skipped make up the 16 KiB in front of the patterns.
        complete = fread(image, 1, Cheats::kGameGenieProgramSize, file) == Cheats::kGameGenieProgramSize &&
                   fseek(file, 12288, SEEK_CUR) == 0 &&
                   fread(patterns, 1, Cheats::kGameGeniePatternSize, file) == Cheats::kGameGeniePatternSize;
    } else if (complete) {
        complete =
            fread(image + 16, 1, Cheats::kGameGenieProgramSize - 16, file) == Cheats::kGameGenieProgramSize - 16 &&
            fread(patterns, 1, Cheats::kGameGeniePatternSize, file) == Cheats::kGameGeniePatternSize;
    }
    fclose(file);
    if (!complete) {
        PrintError("%s", Translate("Error reading from Game Genie ROM image!"));
        free(image);
        return;
    }
    for (int copy = 1; copy < 4; ++copy)
        memcpy(patterns + copy * Cheats::kGameGeniePatternSize, patterns, Cheats::kGameGeniePatternSize);
    cheats.gameGenieImage = image;
    cheats.gameGenieState = 1;
}

void PowerGameGenie() {
    if (cheats.gameGenieState == 0 || !cheats.gameGenieImage) return;
    cheats.gameGenieState = 1;
    for (auto& slot : cheats.slots) slot = {0xFFFF, 0xFF, 0xFF, nullptr};
    cheats.control = 0;
    // A power-on during the code screen: back to the game's own tables first.
    EndShadowing();
    // Without this, the loop below would save the Game Genie's own pages as the game's.
    RestorePatternPages();

    SetReadHandler(0x8000, 0xFFFF, GameGenieRead);
    SetWriteHandler(0x8000, 0xFFFF, GameGenieWrite);
    // Page 3 covers $0C00-$0FFF, so its pointer is the patterns less $C00, and address $0C05 lands
    // on byte 5.
    for (int page = 0; page < Cart::kPatternPages; ++page) {
        cheats.shadowPatternPages[page] = Cart::cart.patternPages[page];
        // Pre-biased as the PPU expects: every page shows the same 1 KiB of patterns.
        Cart::cart.patternPages[page] =
            reinterpret_cast<uint8_t*>(reinterpret_cast<uintptr_t>(GameGeniePatterns()) - page * 0x400u);
    }
    // From here the game's pattern banking goes to the shadow copy, while the PPU's table keeps
    // showing the Game Genie.
    Cart::cart.activePatternPages = cheats.shadowPatternPages;
    if (!BeginShadowing()) {
        // Without the shadow tables the game runs at once, with its own patterns and handlers.
        LeaveCodeScreen();
        SetReadHandler(0x8000, 0xFFFF, nullptr);
        SetWriteHandler(0x8000, 0xFFFF, nullptr);
    }
}

void EndGameGenie() {
    cheats.gameGenieState = 0;
    EndShadowing();
    RestorePatternPages();
}

// The code screen's read handler and pattern pages use the image, so EndGameGenie has to come
// first.
void FreeGameGenieRom() {
    free(cheats.gameGenieImage);
    cheats.gameGenieImage = nullptr;
    cheats.gameGenieState = 0;
}
