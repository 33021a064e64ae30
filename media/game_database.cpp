/*
 * Recognises a game by hash in constant tables and repairs what its header claims about the board.
 * Two lookups take a CRC-32 and return the matching row; two take a 64-bit key made from half of
 * an MD5 digest, so the two kinds of hash are not interchangeable. CorrectCartridgeFacts applies
 * the header row and the battery list to the caller's facts, then enforces rules tied to the
 * resulting mapper, and returns flags for what is worth reporting. CorrectionMessage turns those
 * flags into text and needs the facts as they stand after the correction. The tables are never
 * modified, so the only state that changes is the caller's.
 */
#include "media/game_database.h"

#include <cstdio>
#include <iterator>

#include "core/log.h"

namespace {

// Input database: games that want particular controllers. Port kinds: 0 none, 1 gamepad,
// 2 zapper, 3 powerpada, 4 powerpadb, 5 arkanoid. Expansion kinds: 0 none, 1 arkanoid, 2 shadow,
// 3 4player, 4 fkb, 5 hypershot, 6 mahjong, 7 quizking, 8 ftrainera, 9 ftrainerb, 10 oekakids,
// 11 and 12 the two later expansion devices.
// clang-format off
constexpr InputDatabaseEntry kInputDatabase[] = {
    // CRC-32   port 0  port 1  expansion
    {0x3a1694f9,  1,  1,  3},
    {0xc3c0811d,  1,  1, 10},
    {0x9d048ea4,  1,  1, 10},
    {0xaf4010ea,  1,  4, -1},
    {0xd74b2719,  1,  4, -1},
    {0x61d86167,  1,  4, -1},
    {0x6435c095,  1,  4, -1},
    {0x47232739,  1,  1, 12},
    {0x48ca0ee1,  1,  1, 11},
    {0x9f8f200a,  1,  1,  8},
    {0x9044550e,  1,  1,  8},
    {0x2f128512,  1,  1,  8},
    {0x60ad090a,  1,  1,  8},
    {0x8a12a7d9,  1,  1,  9},
    {0xea90f3e2,  1,  1,  9},
    {0x370ceb65,  1,  1,  9},
    {0x6cca1c1f,  1,  1,  9},
    {0x29de87af,  1,  1,  9},
    {0xbba58be5,  1,  1,  9},
    {0xea90f3e2,  1,  1,  9},
    {0xd9f45be9,  1,  1,  7},
    {0x1545bd13,  1,  1,  7},
    {0x7b44fb2a,  1,  1,  6},
    {0x9fae4d46,  1,  1,  6},
    {0x980be936,  1,  1,  5},
    {0x21f85681,  1,  1,  5},
    {0x915a53a7,  1,  1,  5},
    {0xad9c63e2,  1, -1,  2},
    {0xbbe40dc4, -1,  2,  0},
    {0x24598791, -1,  2,  0},
    {0xff24d794, -1,  2,  0},
    {0xbeb8ab01, -1,  2,  0},
    {0xde8fd935, -1,  2,  0},
    {0xedc3662b, -1,  2,  0},
    {0x2a6559a1, -1,  2,  0},
    {0xb8b9aca3, -1,  2,  0},
    {0x5112dc21, -1,  2,  0},
    {0x4318a2f8, -1,  2,  0},
    {0x5ee6008e, -1,  2,  0},
    {0x3e58a87e, -1,  2,  0},
    {0x23d17f5e,  1,  2,  0},
    {0x851eb9be,  1,  2,  0},
    {0x74bea652,  1,  2,  0},
    {0x32fb0583, -1,  5,  0},
    {0xd89e5a67, -1, -1,  1},
    {0x0f141525, -1, -1,  1},
    {0x912989dc, -1, -1,  4},
    {0xf7606810, -1, -1,  4},
    {0x895037bc, -1, -1,  4},
    {0xb2530afc, -1, -1,  4},
};

// Known bad dumps, keyed by MD5Key64 of digest bytes 8-15. They load, with a warning.
constexpr BadDumpEntry kBadDumps[] = {
    {0xecf78d8a13a030a6, "Ai Sensei no Oshiete"},
    {0x10f90ba5bd55c22e, "Alien Syndrome"},
    {0x4712856d3e12f21f, "Akumajou Densetsu"},
    {0x0d69ab3ad28ad1c2, "Banana"},
    {0x85d2c348a161cdbf, "Bio Senshi Dan"},
    {0x18fdb7c16aa8cb5c, "Bucky O'Hare"},
    {0xe27c48302108d11b, "Chibi Maruko Chan"},
    {0x9d1f505c6ba507bf, "Contra"},
    {0x60936436d3ea0ab6, "Crisis Force"},
    {0xcf31097ddbb03c5d, "Crystalis (Prototype)"},
    {0x92080a8ce94200ea, "Digital Devil Story II"},
    {0x97f133d8bc1c28db, "Dragon Ball"},
    {0x6c2a2f95c2fe4b6e, "Dragon Ball"},
    {0x767aaff62963c58f, "Dragon Ball"},
    {0x500b267abb323005, "Dragon Warrior 4"},
    {0x02bdcf375704784b, "Erika to Satoru no Yume Bouken"},
    {0xd4fea9d2633b9186, "Famista 91"},
    {0xfdf8c812839b61f0, "Famista 92"},
    {0xb5bb1d0fb47d0850, "Famista 93"},
    {0x30471e773f7cdc89, "Famista 94"},
    {0x76c5c44ffb4a0bd7, "Fantasy Zone"},
    {0x27da2b0c500dc346, "Fire Emblem"},
    {0xb470bfb90e2b1049, "Fire Emblem Gaiden"},
    {0x23214fe456fba2ce, "Ganbare Goemon 2"},
    {0xbf8b22524e8329d9, "Ganbare Goemon Gaiden"},
    {0xa97041c3da0134e3, "Gegege no Kitarou 2"},
    {0x805db49a86db5449, "Goonies"},
    {0xc5abdaa65ac49b6b, "Gradius 2"},
    {0x04afae4ad480c11c, "Gradius 2"},
    {0x9b4bad37b5498992, "Gradius 2"},
    {0xb068d4ac10ef848e, "Highway Star"},
    {0xbf5175271e5019c3, "Kaiketsu Yanchamaru 3"},
    {0xfb4b508a236bbba3, "Salamander"},
    {0x3716c4bebf885344, "Super Mario Bros."},
    {0x1895afc6eef26c7d, "Super Mario Bros."},
    {0x103fc85d978b861b, "Sweet Home"},
    {0xfffda4407d80885a, "Sweet Home"},
};

// Games with battery-backed RAM whose headers lack the battery bit (MD5Key64 of digest bytes 8-15).
constexpr uint64_t kBatteryKeys[] = {
    0x498c10dc463cfe95,
    0x6917ffcaca2d8466,
    0xd63dcc68c2b20adc,
    0x012df596e2b31174,
    0xf6b359a720549ecd,
    0x5a30da1d9b4af35d,
    0x2ee3417ba8b69706,
    0xebbce5a54cf3ecc0,
    0x6a858da551ba239e,
    0xa40666740b7d22fe,
    0x77b811b2760104b9,
    0x11b69122efe86e8c,
    0xa70b495314f4d075,
    0xc04361e499748382,
    0xb72ee2337ced5792,
    0x2b7103b7a27bd72f,
    0x854d7947a3177f57,
    0xb0bcc02c843c1b79,
    0x4a1f5336b86851b6,
    0x2dcf3a98c7937c22,
    0x733026b6b72f2470,
    0x98e55e09dfcc7533,
    0x8da46db592a1fcf4,
    0x91a6846d3202e3d6,
    0xedba17a2c4608d20,
    0x94b9484862a26cba,
    0x04a31647de80fdab,
    0x9aa1dc16c05e7de5,
    0x1b084107d0878bd0,
    0x836c0ff4f3e06e45,
};

// Headers with a wrong mapper number or mirroring, keyed by CRC-32. Mirroring 8 means "not
// four-screen"; 5 is vertical and 20 single-screen nametable 0, both fixed by the board.
constexpr HeaderCorrection kHeaderCorrections[] = {
    // CRC-32   mapper  mirroring
    {0x9cbadc25,    5,  8},
    {0x6e68e31a,   16,  8},
    {0x3f15d20d,  153,  8},
    {0x983d8175,  157,  8},
    {0x894efdbc,  157,  8},
    {0x19e81461,  157,  8},
    {0xbe06853f,  157,  8},
    {0x0be0a328,  157,  8},
    {0x5b457641,  157,  8},
    {0xf51a7f46,  157,  8},
    {0xe62e3382,   71, -1},
    {0x21a653c7,    4, -1},
    {0xdd4d9a62,  209, -1},
    {0x063b1151,  209, -1},
    {0xdd8ced31,  209, -1},
    {0x60bfeb0c,   90, -1},
    {0x0c47946d,  210, -1},
    {0xbd523011,  210, -1},
    {0xc247cc80,  210, -1},
    {0x6ec51de5,  210, -1},
    {0xadffd64f,  210, -1},
    {0x429103c9,  210, -1},
    {0x81b7f1a8,  210, -1},
    {0x2447e03b,  210, -1},
    {0x1dc0f740,  210, -1},
    {0xd323b806,  210, -1},
    {0x07eb2c12,  208, -1},
    {0x96ce586e,  189,  8},
    {0x7678f1d5,  207,  8},
    {0x276237b3,  206,  0},
    {0x4e1c1e3c,  206,  0},
    {0xaebd6549,   48,  8},
    {0x6cdc0cd9,   48,  8},
    {0x40c0ad47,   48,  8},
    {0xa7b0536c,   48,  8},
    {0x99c395f9,   48,  8},
    {0x1500e835,   48,  8},
    {0x637134e8,  193,  1},
    {0xcbf4366f,  158,  8},
    {0xb19a55dd,   64,  8},
    {0x1d0f4d6b,    2,  1},
    {0x804f898a,    2,  1},
    {0xe1b260da,    2,  1},
    {0x28c11d24,    2,  1},
    {0x02863604,    2,  1},
    {0x2bb6a0f8,    2,  1},
    {0x55773880,    2,  1},
    {0x419461d0,    2,  1},
    {0x6e0eb43e,    2,  1},
    {0x266ce198,    2,  1},
    {0xf92be3ec,   64, -1},
    {0x345ee51a,  245, -1},
    {0xf518dd58,    7,  8},
    {0x7ccb12a3,   43, -1},
    {0x6f12afc5,  235, -1},
    {0xccc03440,  156, -1},
    {0xc9ee15a7,    3, -1},
    {0x3e1271d5,   79,  1},
    {0x1eb4a920,   79,  1},
    {0x8eab381c,  113,  1},
    {0xd4a76b07,   79,  0},
    {0xa4fbb438,   79,  0},
    {0x345d3a1a,   11,  1},
    {0x62ef6c79,  232,  8},
    {0x5caa3e61,  144,  1},
    {0xd2699893,   88,  0},
    {0x2f27cdef,  155,  8},
    {0xcfd4a281,  155,  8},
    {0xd1691028,  154,  8},
    {0xc68363f6,  180,  0},
    {0xbe939fce,    9,  1},
    {0x5e66eaea,   13,  1},
    {0xaf5d7aa2,   -1,  0},
    {0xc2730c30,   34,  0},
    {0x932ff06e,   34,  1},
    {0x4c7c1af3,   34,  1},
    {0x15141401,    4,  8},
    {0x59280bec,    4,  8},
    {0x4cccd878,    4,  8},
    {0x9eefb4b4,    4,  8},
    {0x5337f73c,    4,  8},
    {0x7474ac92,    4,  8},
    {0xbb7c5f7a,   89,  8},
    {0xa5e6baf9,    4,  5},
    {0xe40b4973,    4,  5},
    {0xd97c31b0,    4,  5},
    {0x84382231,    9,  0},
    {0xe28f2596,    0,  1},
    {0xfcdaca80,    0,  0},
    {0xe492d45a,    0,  0},
    {0x32fa246f,    0,  0},
    {0xc05a365b,    0,  0},
    {0xb3c30bea,    0,  0},
    {0x6d65cac6,    2,  0},
    {0x9ea1dc76,    2,  0},
    {0x48349b0b,    1,  8},
    {0xd09b74dc,    1,  8},
    {0xe8baa782,    1,  8},
    {0x970bd9c2,    1,  8},
    {0xcd7a2fd7,    1,  8},
    {0x63469396,    1,  8},
    {0x291bcd7d,    1,  8},
    {0x3f56a392,    1,  8},
    {0x078ced30,    1,  8},
    {0x391aa1b8,    1,  8},
    {0x61a852ea,    1,  8},
    {0xfe364be5,    1,  8},
    {0xd8ee7669,    1,  8},
    {0xa5e8d2cd,    1,  8},
    {0xf6fa4453,    1,  8},
    {0x37ba3261,    1,  8},
    {0xe94d5181,    1,  8},
    {0x7156cb4d,    1,  8},
    {0x5b6ca654,    1,  8},
    {0x57c12280,    1,  8},
    {0x70f67ab7,    1,  8},
    {0xa9a4ea4c,    1,  8},
    {0xcc3544b0,    1,  8},
    {0x5b837e8d,    1,  8},
    {0xf74dfc91,    1, -1},
    {0x934db14a,    1, -1},
    {0x1d41cc8c,    3,  1},
    {0xd8eff0df,    3,  1},
    {0xcf322bb3,    3,  1},
    {0x9bde3267,    3,  1},
    {0x02cc3973,    3,  1},
    {0xb5d28ea2,    3,  1},
    {0xbc065fc3,    3,  1},
    {0xdbf90772,    3,  0},
    {0xd858033d,    3,  0},
    {0x283ad224,   32,  8},
    {0x5555fca3,   32,  8},
    {0x243a8735,   32, 20},
    {0x6bc65d7e,   66,  1},
    {0xc2df0a00,   66,  1},
    {0xbde3ae9b,   66,  1},
    {0xd26efd78,   66,  1},
    {0x811f06d9,   66,  1},
    {0x3293afea,   66,  1},
    {0xe84274c5,   66,  1},
    {0x9552e8df,   66,  1},
    {0xba51ac6f,   78,  2},
    {0x3d1c3137,   78,  8},
    {0xbda8f8e4,  152,  8},
    {0x026c5fca,  152,  8},
    {0x0f141525,  152,  8},
    {0xb1a94b82,  152,  8},
    {0xbba58be5,   70, -1},
    {0x370ceb65,   70, -1},
    {0xdd8ed0f7,   70,  1},
    {0x90c773c1,  118, -1},
    {0xb9b4d9e0,  118, -1},
    {0x78b657ac,  118, -1},
    {0x37b62d04,  118, -1},
    {0x07d92c31,  118, -1},
    {0x2705eaeb,  234, -1},
    {0x404b2e8b,    4,  2},
    {0xa912b064, 0x833,  8},  // mapper 51 with bit 11: drop the CHR ROM
};
// clang-format on

static_assert(std::size(kInputDatabase) == 50);
// The row counts are pinned so that a line lost or doubled while editing a table stops the build.
// Adding or removing a row means changing the number here too. A mistyped hash or value is not
// caught. The count is of rows, not distinct games: 0xea90f3e2 appears twice in the input table
// and counts twice.
static_assert(std::size(kBadDumps) == 37);
static_assert(std::size(kBatteryKeys) == 30);
static_assert(std::size(kHeaderCorrections) == 158);

// Sits above the eight bits of the mapper number, so one table field carries both: 0x833 is 0x800
// plus 0x33, mapper 51. In -1 this bit is set as well, so test for a negative mapper before
// testing the bit.
constexpr int kNoChrRomBit = 0x800;
// An instruction rather than a mirroring code: it must be acted on and never stored in the facts.
constexpr int kNotFourScreen = 8;
// Added to a plain code when the board fixes the mirroring. Masking it off leaves the plain code:
// 5 becomes 1, vertical, while 20 becomes 16, which is outside the plain range 0 to 2.
constexpr int kMirroringFixedBit = 4;

}  // namespace

// Linear scan where the first matching row wins; the repeated CRC-32 in the table has identical
// values both times, so its order does not matter. The result points into the constant table,
// stays valid for the whole run and must not be freed. Fields of -1 are handed back unchanged, as
// in 0xaf4010ea with ports 1 and 4 and expansion -1, so the caller has to handle them before using
// a kind as an index.
const InputDatabaseEntry* FindInputDevices(uint32_t crc32) {
    for (const InputDatabaseEntry& entry : kInputDatabase)
        if (entry.crc32 == crc32) return &entry;
    // Null is the ordinary answer for a game with no special controllers, so callers must check
    // before reading a field.
    return nullptr;
}

// The key must be built from digest bytes 8-15, as the table was; a key from the other half of the
// digest would not match. The title is a string literal that the caller must not free. It does not
// identify a single dump, since three different keys give "Dragon Ball".
const char* FindBadDumpTitle(uint64_t key) {
    for (const BadDumpEntry& entry : kBadDumps)
        if (entry.key == key) return entry.title;
    return nullptr;
}

// Takes the same key form as FindBadDumpTitle. A false result says only that the game is not
// listed, not that it lacks a battery, so it must not be used to clear a battery bit the header
// has set.
bool IsInBatteryList(uint64_t key) {
    for (uint64_t entry : kBatteryKeys)
        if (entry == key) return true;
    return false;
}

// Only finds the row and changes nothing. The fields are still in table form: -1 means leave the
// header's value, the mapper may carry kNoChrRomBit, and the mirroring may be kNotFourScreen. Code
// that copies them directly into the facts would store values that are not real mappers or
// mirrorings; CorrectCartridgeFacts does the decoding.
const HeaderCorrection* FindHeaderCorrection(uint32_t crc32) {
    for (const HeaderCorrection& entry : kHeaderCorrections)
        if (entry.crc32 == crc32) return &entry;
    return nullptr;
}

// Edits *facts in place and returns the flags for CorrectionMessage, 0 when there is nothing to
// report. Zero does not prove that the facts are unchanged, because two mirroring changes are made
// without a flag. The table row comes first and the mapper rules last, so those rules judge the
// corrected mapper and have the final say on mirroring.
int CorrectCartridgeFacts(uint32_t crc32, uint64_t batteryKey, CartridgeFacts* facts) {
    int flags = 0;
    if (const HeaderCorrection* correction = FindHeaderCorrection(crc32)) {
        // Zero is a real mapper number that several rows assign, so only negative values mean
        // "keep the header's mapper".
        if (correction->mapper >= 0) {
            // Flagged only if there was CHR ROM to drop. This is independent of the mapper test
            // below, so a header that already says 51 but has CHR ROM reports the drop alone.
            if ((correction->mapper & kNoChrRomBit) && facts->hasChrRom) {
                facts->hasChrRom = false;
                flags |= kDroppedChrRom;
            }
            // Strips the extra bit before comparing: 0x833 & 0xFF is 51. Comparing the raw field
            // would report a wrong mapper every time and store 0x833.
            int mapper = correction->mapper & 0xFF;
            if (mapper != facts->mapper) {
                facts->mapper = mapper;
                flags |= kCorrectedMapper;
            }
        }
        if (correction->mirroring >= 0) {
            int mirroring = correction->mirroring;
            // This case has to be taken before the plain comparison, or 8 itself would be stored.
            // Only four-screen (2) is replaced, by horizontal (0); a header that says 0 or 1 keeps
            // its value.
            if (mirroring == kNotFourScreen) {
                if (facts->mirroring == 2) {
                    facts->mirroring = 0;
                    flags |= kCorrectedMirroring;
                }
            } else if (mirroring != facts->mirroring) {
                // Only plain codes are worth a word; board-fixed single-screen goes unmentioned.
                if ((mirroring & ~kMirroringFixedBit) <= 2) flags |= kCorrectedMirroring;
                // Stored whether or not the flag was set. For 0xa5e6baf9 the code 5 masks to 1, so
                // the change is reported; for 0x243a8735 the code 20 masks to 16, so it is stored
                // silently. The fixed bit is kept in the facts, so later readers must accept codes
                // above 3.
                facts->mirroring = mirroring;
            }
        }
    }

    // Works apart from the header row, so a game can be corrected by either or both. The flag is
    // raised only when the bit was missing, which keeps a correct header free of messages.
    if (IsInBatteryList(batteryKey) && !facts->battery) {
        facts->battery = true;
        flags |= kCorrectedBattery;
    }

    // These boards have no four-screen RAM; 99 (VS. Unisystem) always has it.
    if ((facts->mapper == 24 || facts->mapper == 26 || facts->mapper == 118) && facts->mirroring == 2) {
        // Catches what the table row left alone: 0x90c773c1 is set to mapper 118 with mirroring
        // -1, so a four-screen header would still hold 2 at this point and becomes horizontal
        // here.
        facts->mirroring = 0;
        flags |= kCorrectedMirroring;
    }
    // Overrides the header and any table row, and sets no flag, so the player is not told.
    if (facts->mapper == 99) facts->mirroring = 2;
    return flags;
}

// Expects the flags and the facts from the same CorrectCartridgeFacts call, since the values
// printed are the corrected ones. Several flags give several sentences on one line, in the fixed
// order below.
std::string CorrectionMessage(int flags, const CartridgeFacts& facts) {
    // An empty string for no flags spares the caller the introduction with nothing after it.
    if (!flags) return {};
    static const char* const kMirroringNames[4] = {"Horizontal", "Vertical", "Four-screen", "Four-screen"};
    char buffer[256];
    std::string line = Translate(
        "The iNES header contains incorrect information.  For now, the information will be corrected "
        "in RAM.  ");
    if (flags & kCorrectedMapper) {
        // The translated text serves as the format string, so each translation must keep exactly
        // one %d here, and one %s in the mirroring sentence. A sentence too long for the buffer is
        // cut off, not overrun.
        snprintf(buffer, sizeof buffer, Translate("The mapper number should be set to %d.  "), facts.mapper);
        line += buffer;
    }
    // The mask keeps the index within the four names and removes the fixed bit: 5 & 3 is 1,
    // "Vertical". Code 20 would come out as 0, "Horizontal", which is wrong for single-screen, but
    // storing it raises no mirroring flag, so it is not named here.
    if (flags & kCorrectedMirroring) {
        snprintf(buffer, sizeof buffer, Translate("Mirroring should be set to \"%s\".  "),
                 Translate(kMirroringNames[facts.mirroring & 3]));
        line += buffer;
    }
    if (flags & kCorrectedBattery) line += Translate("The battery-backed bit should be set.  ");
    if (flags & kDroppedChrRom) line += Translate("This game should not have any CHR ROM.  ");
    line += "\n";
    return line;
}
