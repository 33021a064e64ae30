// The PPU's picture on a synthetic NROM cartridge: the one-pass line drawer against the dot
// renderer, the background against a model of the nametables, sprites and their limit, sprite-0
// hit, mid-line writes, colour tagging, the line and address hooks, and the MMC5 extensions.
#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ppu_fixture.h"

namespace {

using Ppu::ppu;
using ppu_test::CpuRead;
using ppu_test::CpuWrite;
using ppu_test::Frame;
using ppu_test::NametableByte;
using ppu_test::PatternByte;
using ppu_test::SetScroll;
using ppu_test::WriteVram;
using PpuRender::render;

using Sprite = std::array<uint8_t, 4>;  // Y, tile, attributes, X

// A sprite's first row is Y + 1, so 0xF0 (240) would start at row 241, below the last visible row
// 239.
constexpr uint8_t kHiddenY = 0xF0;  // never in range of a visible line

// --- Scenes ---------------------------------------------------------------------------------

// Random patterns in both tables, random nametables, attributes and palette, 64 sprites: sprite 0
// over the background at (100, 61), sprites 1-11 on lines 121-128 (more than the limit), the rest
// anywhere with any attributes.
void FillBusyScene(uint32_t seed) {
    // Every byte of the scene is drawn from this one generator in a fixed order, so equal seeds
    // give equal memory. RunScene and Draw rely on that when they rebuild the scene for each
    // drawer; adding or moving a draw changes everything after it.
    ppu_test::Lcg rng{seed};
    for (uint32_t address = 0; address < 0x2000; ++address) PatternByte(address) = rng.Next();
    // 0x800 bytes span the nametables at $2000 and $2400, with their attribute tables.
    std::vector<uint8_t> bytes(0x800);
    for (uint8_t& byte : bytes) byte = rng.Next();
    WriteVram(0x2000, bytes);
    std::vector<uint8_t> palette(32);
    // Palette cells hold six bits, which leaves the top two bits of a frame byte free for the
    // emphasis tag.
    for (uint8_t& colour : palette) colour = rng.Next() & 0x3F;
    WriteVram(0x3F00, palette);
    // OAMADDR starts at 0 and each $2004 write advances it, so the 256 writes below fill the table
    // from sprite 0 up.
    CpuWrite(0x2003, 0);
    for (int sprite = 0; sprite < 64; ++sprite) {
        // All four values are drawn even for sprites whose position is then replaced, so the fixed
        // sprites don't shift the random sequence of the later ones.
        uint8_t y = rng.Next() % 240, tile = rng.Next(), attributes = rng.Next(), x = rng.Next();
        if (sprite == 0) y = 60, x = 100;
        // Eleven sprites share these lines, three over the limit of eight, which sets the overflow
        // flag.
        if (sprite >= 1 && sprite <= 11) y = 120;
        for (uint8_t byte : {y, tile, attributes, x}) CpuWrite(0x2004, byte);
    }
}

// Tile 0 transparent, tile 1 solid (pixel value 3), tile 2 solid in its left half; in both
// pattern tables.
void SetSimpleTiles() {
    // Start from blank patterns, so every tile other than 1 and 2 is transparent too.
    for (uint32_t address = 0; address < 0x2000; ++address) PatternByte(address) = 0;
    // Filling both tables makes the picture independent of the pattern table bits in PPUCTRL.
    for (uint32_t table : {0x0000u, 0x1000u}) {
        for (int row = 0; row < 8; ++row) {
            // A tile is 16 bytes, low plane first and high plane 8 bytes later. Tile 1 starts at
            // 0x10, so setting 0x10-0x17 and 0x18-0x1F gives both bits in each pixel, value 3.
            PatternByte(table + 0x10 + row) = PatternByte(table + 0x18 + row) = 0xFF;
            // 0xF0 sets bits 7-4, the four leftmost pixels, in both planes.
            PatternByte(table + 0x20 + row) = PatternByte(table + 0x28 + row) = 0xF0;
        }
    }
}

// Every tile of nametable 0 (and of the screen, at scroll 0) is `tile`, with attribute 0.
void FillNametable(uint8_t tile) {
    // The first 0x3C0 bytes are the 32 x 30 tile cells; the 64 after them are attributes and must
    // not keep the tile number, or the tiles would take other palettes.
    std::vector<uint8_t> bytes(0x400, tile);
    for (int i = 0x3C0; i < 0x400; ++i) bytes[i] = 0;
    WriteVram(0x2000, bytes);
}

// Entries 0-31 through $2007 ($3F10 etc. write the shared entries again).
void SetPalette(const std::vector<uint8_t>& colours) {
    // The later write wins in a shared cell: index 16 is the same cell as index 0. A list longer
    // than 16 therefore has to repeat the backdrop at index 16, as PpuSpriteTest does.
    WriteVram(0x3F00, colours);
}

// List position is the sprite number, so the first entry is sprite 0, the one that can set the hit
// flag. Tests that don't want it there pass a hidden sprite first. All 64 slots are rewritten, so
// nothing of an earlier scene stays visible.
void SetSprites(const std::vector<Sprite>& sprites) {
    CpuWrite(0x2003, 0);
    for (size_t n = 0; n < 64; ++n) {
        Sprite sprite = n < sprites.size() ? sprites[n] : Sprite{kHiddenY, 0, 0, 0};
        for (uint8_t byte : sprite) CpuWrite(0x2004, byte);
    }
}

// --- Models ----------------------------------------------------------------------------------

// The colour of one pixel of a background tile: slot and tile coordinates, row in the tile,
// pixel in the tile; patterns and attributes as the plain PPU reads them.
uint8_t TileColour(int slot, int coarseX, int coarseY, int fineY, int pixel, uint32_t patternBase) {
    // Slots are numbered 0-3, left to right and then top to bottom, 0x400 bytes apart. This model
    // works from the memory contents alone and shares no state with either line drawer, so it can
    // judge both.
    uint32_t base = 0x2000 + slot * 0x400;
    uint8_t tile = NametableByte(base + coarseY * 32 + coarseX);
    // One attribute byte covers 4 x 4 tiles, eight bytes to a row of the table.
    uint8_t attributeByte = NametableByte(base + 0x3C0 + (coarseY >> 2) * 8 + (coarseX >> 2));
    // Two bits serve each 2 x 2 tile quarter. For column 6, row 3 the byte is number 1 of the
    // table, and the shift is 4 for the lower half plus 2 for the right half: 6, so the top two
    // bits are the palette.
    int attribute = (attributeByte >> (((coarseY & 2) << 1) | (coarseX & 2))) & 3;
    uint8_t low = PatternByte(patternBase + tile * 16 + fineY), high = PatternByte(patternBase + tile * 16 + fineY + 8);
    // Bit 7 is the leftmost pixel; the high plane supplies bit 1 of the value and the low plane
    // bit 0.
    int value = (((high >> (7 - pixel)) & 1) << 1) | ((low >> (7 - pixel)) & 1);
    // Value 0 shows the common backdrop whatever the attribute, so entries 4, 8 and 12 don't
    // appear here.
    return value ? ppu.paletteRam[attribute * 4 + value] : ppu.paletteRam[0];
}

// The 512 x 480 plane of the four nametables.
uint8_t WorldColour(int worldX, int worldY, uint32_t patternBase) {
    // Coordinates wrap around the plane. The width is a power of two and can be masked; the height
    // is 480 and needs a remainder, which is why worldY must not be negative.
    worldX &= 511;
    worldY %= 480;
    // Example: (300, 250) lies in slot 1 + 2 = 3 at x 44, y 10, hence column 5, pixel 4, row 1,
    // fine Y 2.
    int slot = (worldX >> 8) | ((worldY / 240) << 1);
    int x = worldX & 255, y = worldY % 240;
    return TileColour(slot, x >> 3, y >> 3, y & 7, x & 7, patternBase);
}

// --- Hooks -----------------------------------------------------------------------------------

// Register writes made by the CPU at the first instruction that ends at or after a dot.
struct MidLineWrite {
    // The line must match exactly, while the dot is only the earliest position. Entries with the
    // same line and dot go out in array order within one hook call, which keeps $2005 and $2006
    // pairs together.
    int line, dot;
    uint16_t address;
    uint8_t value;
};
// Shorter lists end at the first entry with address 0, which aggregate initialisation leaves in
// the unused places. A list of six has no end marker, so loops must also check this bound.
constexpr int kMaxWrites = 6;
// Borrowed, not copied: the array handed to ArmWrites has to live until the frame is drawn. Null
// makes the hook do nothing.
const MidLineWrite* pendingWrites;
bool writeDone[kMaxWrites];
// The dot at which each write really landed, or -1 if it hasn't happened. Tests compute their
// expected pixels from this and not from the requested dot.
int writeDots[kMaxWrites];

void MidLineWriteHook(int) {
    // While linePixels is null there is no line in progress to cut, so the writes wait for a later
    // call.
    if (!pendingWrites || !render.linePixels) return;
    for (int i = 0; i < kMaxWrites && pendingWrites[i].address; ++i) {
        const MidLineWrite& write = pendingWrites[i];
        // If no call comes on the wanted line at or after the dot, the write is skipped for this
        // frame, because later lines no longer match.
        if (writeDone[i] || ppu.scanline != write.line || ppu_test::CurrentDot() < write.dot) continue;
        // Marked as done so that later calls on the same line don't send it again.
        writeDone[i] = true;
        // Read before the write goes out, so it is the position up to which the line still has the
        // old register values.
        writeDots[i] = ppu_test::CurrentDot();
        CpuWrite(write.address, write.value);
    }
}

void ArmWrites(const MidLineWrite* writes) {
    // Call this before every frame that should get the writes: the done flags last for one frame
    // only. It also takes over CpuCycleHook, which the caller has to clear afterwards.
    pendingWrites = writes;
    memset(writeDone, 0, sizeof writeDone);
    // Bytes of 0xFF make each int -1, so a write that never landed fails the "landed at or after
    // the dot" checks.
    memset(writeDots, 0xFF, sizeof writeDots);
    CpuCycleHook = MidLineWriteHook;
}

// One call of the address hook. The defaulted comparison takes in the line as well as the address,
// so whole logs can be compared with ==, and a fetch moved to another line counts as a difference.
struct AddressCall {
    int line;
    uint32_t address;
    bool operator==(const AddressCall&) const = default;
};
// The hooks are plain function pointers and can't carry state, so their logs live at namespace
// scope and TearDown empties them.
std::vector<AddressCall> addressCalls;
void RecordAddress(uint32_t address) {
    addressCalls.push_back({ppu.scanline, address});
}

// One call of LineDrawnHook: the pixels from `from` up to but not including `to` of a row are
// finished.
struct LineDrawn {
    long row;
    int zero, from, to;
};
std::vector<LineDrawn> linesDrawn;
void RecordLineDrawn(uint8_t* pixels, int zero, int from, int to) {
    // The row comes from the pointer's distance to the start of the frame buffer; the division
    // drops any offset within the row.
    linesDrawn.push_back({(pixels - frameBuffer) / kFrameWidth, zero, from, to});
}

// --- Fixture ---------------------------------------------------------------------------------

struct Scene {
    // Everything RunScene varies over the busy scene. Aggregate initialisation in kScenes follows
    // this field order, so a new field belongs at the end with a default, like `pal`.
    const char* name;
    uint8_t ctrl, mask, scrollX, scrollY;
    uint8_t hiddenLayers;  // bit 0 sprites, bit 1 background
    bool unlimitedSprites;
    MidLineWrite writes[kMaxWrites];
    bool pal = false;
};

struct SceneResult {
    // The second frame starts from what the first one left in the PPU, so state carried over
    // wrongly between frames shows up there.
    Frame frames[2];
    // Copied from the PPU's own fields after each frame, which avoids the side effects of reading
    // $2002.
    uint8_t status[2];
    uint16_t vramAddress[2];
    std::vector<AddressCall> addressCalls;
};

const char* PathName(bool dotPath) {
    return dotPath ? "dot renderer" : "one-pass drawer";
}

// Runs a scene through a chosen line drawer and puts the shared switches and hooks back
// afterwards. RunScene starts from power-on and logs fetches; DrawWith draws one frame from
// whatever state the test has set up.
class PpuRenderTest : public ppu_test::PpuFixture {
  protected:
    void SetUp() override {
        PpuFixture::SetUp();
        Load();
        SetScroll(0x00, 0, 0);  // fine X outlives power-on, so earlier tests may have left one
    }
    // The hook logs and pointers are globals that outlive the test object, so they are emptied
    // here before the base class cleans up.
    void TearDown() override {
        // The array it points at usually belongs to the test body that has just ended.
        pendingWrites = nullptr;
        addressCalls.clear();
        linesDrawn.clear();
        PpuFixture::TearDown();
    }

    // Two frames of a busy scene from power-on, through one of the two line drawers.
    SceneResult RunScene(const Scene& scene, bool dotPath, void (*addressHook)(uint32_t) = RecordAddress) {
        // Region and power-on come first, then memory, then scroll: filling VRAM goes through the
        // address register, which shares its latch with the scroll, so SetScroll has to follow
        // FillBusyScene.
        SetRegion(scene.pal ? 1 : 0);
        PowerOn();
        FillBusyScene(0xC0FFEE);
        SetScroll(scene.ctrl, scene.scrollX, scene.scrollY);
        CpuWrite(0x2001, scene.mask);
        // Cleared first so that the toggles start from a known state and not from the layers an
        // earlier scene hid.
        ppu.hideLayers = 0;
        // The first argument is for sprites and the second for the background, matching bits 0 and
        // 1 of hiddenLayers.
        TogglePpuLayers(scene.hiddenLayers & 1 ? 2 : -1, scene.hiddenLayers & 2 ? 2 : -1);
        SetSpriteLimit(scene.unlimitedSprites);
        render.forceDotPath = dotPath;
        addressCalls.clear();
        // Installed only after the set-up writes, so the log holds just the fetches of the two
        // frames.
        PpuAddressHook = addressHook;
        SceneResult result;
        for (int frame = 0; frame < 2; ++frame) {
            // Armed again for each frame, so both frames receive the same writes.
            ArmWrites(scene.writes);
            result.frames[frame] = DrawFrame();
            result.status[frame] = ppu.status;
            result.vramAddress[frame] = ppu.vramAddress;
        }
        // Hooks are removed before the results are handed back; otherwise later frames would still
        // log and write.
        PpuAddressHook = nullptr;
        CpuCycleHook = nullptr;
        result.addressCalls = std::move(addressCalls);
        // A moved-from vector has unspecified contents, so it is emptied explicitly before the
        // next run appends to it.
        addressCalls.clear();
        // Drawer choice and region are global too; back to the defaults for whatever runs next.
        render.forceDotPath = false;
        SetRegion(0);
        return result;
    }

    // One frame through the chosen drawer, the PPU already set up.
    Frame DrawWith(bool dotPath) {
        // Hooks armed by the caller stay in place during the frame and remain the caller's to
        // remove. The dot path is switched off again so that a plain DrawFrame uses the default
        // choice.
        render.forceDotPath = dotPath;
        Frame frame = DrawFrame();
        render.forceDotPath = false;
        return frame;
    }
};

// --- The one-pass drawer matches the dot renderer ----------------------------------------------

const Scene kScenes[] = {
    {"fine X 0, background $0000, sprites $1000", 0x08, 0x1E, 0, 0, 0, false, {}},
    {"fine X 1, background $1000, sprites $0000", 0x10, 0x1E, 9, 3, 0, false, {}},
    {"fine X 2, 8x16 sprites", 0x20, 0x1E, 18, 17, 0, false, {}},
    {"fine X 3, 8x16 sprites, background $1000, second nametable", 0x31, 0x1E, 27, 100, 0, false, {}},
    {"fine X 4, both layers clipped at the left", 0x08, 0x18, 36, 236, 0, false, {}},
    {"fine X 5, background clipped at the left", 0x0A, 0x1C, 45, 50, 0, false, {}},
    {"fine X 6, sprites clipped at the left", 0x08, 0x1A, 54, 60, 0, false, {}},
    {"fine X 7, greyscale", 0x0B, 0x1F, 255, 70, 0, false, {}},
    {"all three emphasis bits", 0x08, 0xFE, 123, 5, 0, false, {}},
    {"red and blue emphasis with greyscale", 0x18, 0xBF, 200, 7, 0, false, {}},
    {"background only", 0x00, 0x0A, 77, 0, 0, false, {}},
    {"sprites only", 0x08, 0x14, 0, 0, 0, false, {}},
    {"coarse Y 31", 0x08, 0x1E, 3, 250, 0, false, {}},
    {"background hidden by the user", 0x08, 0x1E, 10, 10, 2, false, {}},
    {"sprites hidden by the user", 0x08, 0x1E, 10, 10, 1, false, {}},
    {"sprite limit lifted", 0x28, 0x1E, 5, 9, 0, true, {}},
    {"mid-line scroll writes",
     0x08,
     0x1E,
     0,
     0,
     0,
     false,
     {{20, 3, 0x2005, 0x05},
      {20, 3, 0x2005, 0x00},
      {40, 100, 0x2005, 0x0B},
      {40, 100, 0x2005, 0x10},
      {61, 245, 0x2005, 0x33},
      {61, 245, 0x2005, 0x44}}},
    {"mid-line mask writes",
     0x08,
     0x1E,
     4,
     0,
     0,
     false,
     {{61, 98, 0x2001, 0xFF},
      {62, 200, 0x2001, 0x1E},
      {100, 60, 0x2001, 0x14},
      {100, 180, 0x2001, 0x1E},
      {124, 4, 0x2001, 0x16},
      {124, 250, 0x2001, 0x1E}}},
    {"mid-line address and control writes",
     0x08,
     0x1E,
     0,
     0,
     0,
     false,
     {{150, 90, 0x2006, 0x23},
      {150, 90, 0x2006, 0x45},
      {190, 120, 0x2000, 0x18},
      {200, 300, 0x2006, 0x21},
      {200, 300, 0x2006, 0x08},
      {230, 20, 0x2000, 0x28}}},
    {"rendering off and on in the middle of lines",
     0x08,
     0x1E,
     0,
     0,
     0,
     false,
     {{61, 104, 0x2001, 0x00}, {90, 10, 0x2001, 0x1E}, {122, 150, 0x2001, 0x00}, {123, 77, 0x2001, 0x1E}}},
    {"PAL timing", 0x08, 0x1E, 21, 33, 0, false, {}, true},
    {"PAL timing, mid-line writes",
     0x08,
     0x1E,
     0,
     0,
     0,
     false,
     {{40, 100, 0x2005, 0x0B}, {40, 100, 0x2005, 0x10}, {61, 98, 0x2001, 0xFF}, {62, 200, 0x2001, 0x1E}},
     true},
    // Writes of the value in force need no catch-up unless a hook watches when dots are drawn.
    {"mid-line mask writes of the value in force",
     0x08,
     0x1E,
     3,
     0,
     0,
     false,
     {{30, 77, 0x2001, 0x1E},
      {30, 133, 0x2001, 0x1E},
      {61, 98, 0x2001, 0x1F},
      {61, 180, 0x2001, 0x1F},
      {62, 4, 0x2001, 0x1E},
      {200, 251, 0x2001, 0x1E}}},
};

// The dot renderer's run is the reference for three runs of the one-pass drawer. Frames, status
// and the final VRAM address must agree in all of them; the fetch log is compared only for the run
// that had the hook.
TEST_F(PpuRenderTest, OnePassDrawerMatchesTheDotRenderer) {
    for (const Scene& scene : kScenes) {
        SceneResult reference = RunScene(scene, true);
        SceneResult fast = RunScene(scene, false);
        // Without a board hook the groups between the writes go through the register loop,
        // which takes the colours with the byte shuffle where the host has one, or by pairs.
        SceneResult unhooked = RunScene(scene, false, nullptr);
        // Switched back on right after the run, before any assertion can leave the function and
        // pass the setting on to other tests.
        SetByteShuffle(false);
        SceneResult byPairs = RunScene(scene, false, nullptr);
        SetByteShuffle(true);
        for (const SceneResult* result : {&fast, &unhooked, &byPairs}) {
            const char* how = result == &fast       ? "address hook"
                              : result == &unhooked ? "no address hook"
                                                    : "no address hook, colours by pairs";
            for (int frame = 0; frame < 2; ++frame) {
                // Comparing inside EXPECT_TRUE keeps a failure short: the message names the first
                // differing pixel in place of two whole frames.
                EXPECT_TRUE(reference.frames[frame] == result->frames[frame])
                    << scene.name << ", " << how << ", frame " << frame << ": "
                    << ppu_test::DescribeFirstDifference(reference.frames[frame], result->frames[frame]);
                EXPECT_EQ(reference.status[frame], result->status[frame]) << scene.name << ", " << how;
                EXPECT_EQ(reference.vramAddress[frame], result->vramAddress[frame]) << scene.name << ", " << how;
            }
        }
        // The loop below indexes both logs by the reference's length, so the sizes have to match
        // before it starts.
        ASSERT_EQ(reference.addressCalls.size(), fast.addressCalls.size()) << scene.name;
        for (size_t i = 0; i < reference.addressCalls.size(); ++i) {
            ASSERT_TRUE(reference.addressCalls[i] == fast.addressCalls[i])
                << scene.name << ": address hook call " << i << " on line " << reference.addressCalls[i].line << ": $"
                << std::hex << reference.addressCalls[i].address << " against $" << fast.addressCalls[i].address;
        }
    }
    // The busy scene does hit sprite 0 and overflow the sprite limit, so the status comparison means something.
    SceneResult first = RunScene(kScenes[0], false);
    // Without this, a scene that never set either flag would let the status comparisons above pass
    // while proving nothing.
    EXPECT_EQ(first.status[0] & (kStatusSprite0Hit | kStatusOverflow), kStatusSprite0Hit | kStatusOverflow);
}

// CHR in eight separate 1 KiB banks, mapped out of order, as boards with small banks leave it:
// each tile's row must come from its own page.
class BankedChrRenderTest : public PpuRenderTest {
  protected:
    // The base SetUp loads the cartridge, so its page pointers exist by the time they are saved
    // here. The banks are separate allocations, so neighbouring pages aren't neighbours in memory.
    void SetUp() override {
        PpuRenderTest::SetUp();
        for (int page = 0; page < Cart::kPatternPages; ++page) {
            saved_[page] = Cart::cart.patternPages[page];
            banks_[page].reset(new uint8_t[0x400]);
        }
    }
    void TearDown() override {
        // The cartridge gets its own pages back while the banks still exist; they are freed with
        // the test object after this.
        for (int page = 0; page < Cart::kPatternPages; ++page) Cart::cart.patternPages[page] = saved_[page];
        PpuRenderTest::TearDown();
    }

    // One frame of the busy scene over the banks, through the chosen drawer, with no board hook.
    Frame Draw(const Scene& scene, bool dotPath) {
        // Power-on, then the page mapping, then the scene: the patterns have to be filled with the
        // banks already in place.
        PowerOn();
        // Page 0 takes bank 3, page 1 bank 0, page 2 bank 5; 5 and 8 share no factor, so every
        // page gets a different bank. Entries are biased by the page's start because they are
        // indexed with the full pattern address: address 0x400 + n through page 1 reaches byte n
        // of its bank.
        for (int page = 0; page < Cart::kPatternPages; ++page)
            Cart::cart.patternPages[page] = banks_[(page * 5 + 3) % Cart::kPatternPages].get() - page * 0x400;
        FillBusyScene(0x5EED);
        SetScroll(scene.ctrl, scene.scrollX, scene.scrollY);
        CpuWrite(0x2001, scene.mask);
        // With no address hook the one-pass drawer may use its register loop, the path this class
        // is about.
        PpuAddressHook = nullptr;
        ArmWrites(scene.writes);
        Frame frame = DrawWith(dotPath);
        CpuCycleHook = nullptr;
        return frame;
    }

    // The cartridge's own page pointers, kept only to be put back; this class doesn't own them.
    uint8_t* saved_[Cart::kPatternPages] = {};
    std::unique_ptr<uint8_t[]> banks_[Cart::kPatternPages];
};

TEST_F(BankedChrRenderTest, OnePassDrawerTakesEachTileFromItsOwnPage) {
    // Picked by position in kScenes: both pattern table layouts, 8x16 sprites, and the mid-line
    // mask writes at index 17. Inserting a scene further up changes which ones run here.
    for (const Scene* scene : {&kScenes[0], &kScenes[1], &kScenes[3], &kScenes[17]}) {
        Frame reference = Draw(*scene, true);
        // Once with the byte shuffle and once with colours by pairs; the setting goes back on
        // before the check.
        for (bool shuffle : {true, false}) {
            SetByteShuffle(shuffle);
            Frame fast = Draw(*scene, false);
            SetByteShuffle(true);
            EXPECT_TRUE(reference == fast) << scene->name << (shuffle ? "" : ", colours by pairs") << ": "
                                           << ppu_test::DescribeFirstDifference(reference, fast);
        }
    }
}

// --- Background --------------------------------------------------------------------------------

TEST_F(PpuRenderTest, BackgroundFollowsTheScrollAcrossNametables) {
    struct Case {
        // Bits 0-1 of ctrl choose the starting nametable and bit 4 the pattern table.
        uint8_t ctrl, x, y;
    };
    const Case kCases[] = {
        {0x00, 0, 0}, {0x00, 3, 0}, {0x10, 129, 77}, {0x01, 250, 239}, {0x03, 7, 13}, {0x12, 64, 200},
    };
    // Filled once for all cases: drawing with sprites off leaves patterns, nametables and palette
    // alone, so only scroll and mask are set per frame.
    FillBusyScene(0xBEEF);
    for (const Case& c : kCases) {
        for (bool dotPath : {true, false}) {
            SetScroll(c.ctrl, c.x, c.y);
            CpuWrite(0x2001, 0x0A);  // background only, including the left column
            Frame frame = DrawWith(dotPath);
            // Bit 4 of PPUCTRL moved up by eight gives 0x1000, the second pattern table.
            uint32_t patternBase = (c.ctrl & 0x10) << 8;
            Frame expected(kFrameBytes);
            // The model adds the scroll and the starting nametable to the pixel position. In the
            // case (1, 250, 239), x 6 gives 6 + 250 + 256 = 512, which wraps to column 0, and row
            // 1 gives 240, the top of the lower nametables. The 0x80 is the tag of a pixel without
            // emphasis.
            for (int row = 0; row < kFrameHeight; ++row)
                for (int x = 0; x < kFrameWidth; ++x)
                    expected[row * kFrameWidth + x] =
                        0x80 |
                        WorldColour(x + c.x + (c.ctrl & 1) * 256, row + c.y + (c.ctrl >> 1 & 1) * 240, patternBase);
            EXPECT_TRUE(frame == expected)
                << PathName(dotPath) << ", ctrl " << int(c.ctrl) << " scroll " << int(c.x) << "," << int(c.y) << ": "
                << ppu_test::DescribeFirstDifference(expected, frame);
        }
    }
}

TEST_F(PpuRenderTest, RenderingOffShowsThePaletteEntryTheAddressPointsAt) {
    struct Case {
        uint16_t lastAddress;
        uint8_t mask;
        uint8_t expected;
    };
    std::vector<uint8_t> colours(16);
    // Ascending values make each entry recognisable in the frame.
    for (int i = 0; i < 16; ++i) colours[i] = static_cast<uint8_t>(0x11 + i);  // entry 8 is $19, 12 is $1D
    // The cases expect the entry at the address rounded down to a multiple of four: $3F09 and
    // $3F0B both give entry 8, and $3F1D gives $3F1C, the same cell as entry 12.
    const Case kCases[] = {
        {0x3F09, 0x00, 0x80 | 0x19}, {0x3F0B, 0x00, 0x80 | 0x19}, {0x3F00, 0x00, 0x80 | 0x11},
        {0x3F1D, 0x00, 0x80 | 0x1D}, {0x3F08, 0x01, 0x80 | 0x19},  // no greyscale reduction
        {0x3F08, 0xE0, 0xC0 | 0x19}, {0x3F08, 0x40, 0x40 | 0x19},
    };
    for (const Case& c : kCases) {
        // The palette goes first because writing it moves the VRAM address; the address under test
        // has to be the last one set.
        SetPalette(colours);
        ppu_test::SetVramAddress(c.lastAddress);
        CpuWrite(0x2001, c.mask);
        Frame frame = DrawFrame();
        // Emphasis still tags the pixels with rendering off, but the greyscale bit doesn't reduce
        // the colour: $19 stays $19 where the mask 0x30 would make it $10.
        for (int i = 0; i < kFrameBytes; ++i)
            ASSERT_EQ(frame[i], c.expected) << std::hex << "address $" << c.lastAddress << " mask $" << int(c.mask)
                                            << std::dec << " row " << i / kFrameWidth;
    }
    // An address outside the palette leaves the backdrop where it was.
    ppu_test::SetVramAddress(0x3F0A);
    // This address lies in nametable space, so the earlier $3F0A, rounded down to entry 8, still
    // decides the colour.
    ppu_test::SetVramAddress(0x2345);
    CpuWrite(0x2001, 0x00);
    EXPECT_EQ(Pixel(DrawFrame(), 120, 128), 0x80 | 0x19);
}

TEST_F(PpuRenderTest, GreyscaleAndEmphasisTagEveryPixel) {
    struct Case {
        uint8_t maskBits;
        // Tags in the top two bits of a pixel: 0x80 without emphasis, 0x40 with one or two
        // emphasis bits, 0xC0 with all three. Greyscale keeps only the brightness bits 0x30 of the
        // colour.
        uint8_t tag, colourMask;
    };
    const Case kCases[] = {
        {0x01, 0x80, 0x30}, {0xE0, 0xC0, 0x3F}, {0x20, 0x40, 0x3F},
        {0xC0, 0x40, 0x3F}, {0x60, 0x40, 0x3F}, {0xE1, 0xC0, 0x30},
    };
    // Each drawer is compared with its own plain frame, so this checks the tagging apart from the
    // picture itself.
    for (bool dotPath : {true, false}) {
        Scene plain = {"plain", 0x08, 0x1E, 13, 21, 0, false, {}};
        Frame reference = RunScene(plain, dotPath).frames[0];
        for (const Case& c : kCases) {
            Scene tinted = plain;
            tinted.mask |= c.maskBits;
            Frame frame = RunScene(tinted, dotPath).frames[0];
            Frame expected(kFrameBytes);
            // The colour mask also strips the reference's own 0x80 tag. Example for mask bits
            // 0xE1: 0xA7 becomes 0x27 & 0x30 = 0x20, tagged 0xC0, giving 0xE0.
            for (int i = 0; i < kFrameBytes; ++i) expected[i] = c.tag | (reference[i] & c.colourMask);
            EXPECT_TRUE(frame == expected) << PathName(dotPath) << ", mask bits $" << std::hex << int(c.maskBits)
                                           << ": " << ppu_test::DescribeFirstDifference(expected, frame);
        }
    }
}

// --- Mid-line writes ---------------------------------------------------------------------------

// A first $2005 write on line 100 changes fine X at once: the pixels from its dot on show the
// background 3 pixels further right, those before it are untouched.
TEST_F(PpuRenderTest, MidLineScrollWriteChangesOnlyLaterPixels) {
    constexpr int kLine = 100;
    FillBusyScene(0x5EED);
    for (int dot : {40, 123, 200}) {
        for (bool dotPath : {true, false}) {
            // The last run left fine X at 3, so the scroll has to be set again for each frame.
            SetScroll(0x00, 0, 0);
            CpuWrite(0x2001, 0x0A);
            // The value 0x03 is coarse X 0 and fine X 3, so the horizontal reload for later lines
            // brings back column 0 and only the fine shift remains.
            const MidLineWrite writes[kMaxWrites] = {{kLine, dot, 0x2005, 0x03}};
            ArmWrites(writes);
            Frame frame = DrawWith(dotPath);
            CpuCycleHook = nullptr;
            int landed = writeDots[0];
            // Also fails if the write never happened, since its dot is then -1.
            ASSERT_GE(landed, dot);
            ASSERT_LT(landed, dot + 12) << "one instruction at most";
            int changed = 0;
            for (int x = 0; x < kFrameWidth; ++x) {
                uint8_t before = 0x80 | WorldColour(x, kLine, 0), after = 0x80 | WorldColour(x + 3, kLine, 0);
                // The pixel at the landing dot itself already uses the new fine X.
                uint8_t expected = x < landed ? before : after;
                // Counts the pixels where the shift makes a visible difference; where both colours
                // agree, the check above proves nothing.
                changed += before != after && x >= landed;
                ASSERT_EQ(Pixel(frame, kLine, x), expected)
                    << PathName(dotPath) << ", write at dot " << landed << ", x " << x;
            }
            EXPECT_GT(changed, 10) << "the scene shows the shift";
            // The line before the write is unshifted; the one after it and the last line are
            // shifted, because fine X holds until it is written again.
            for (int row : {kLine - 1, kLine + 1, 239}) {
                for (int x = 0; x < kFrameWidth; ++x) {
                    int shift = row < kLine ? 0 : 3;
                    ASSERT_EQ(Pixel(frame, row, x), 0x80 | WorldColour(x + shift, row, 0))
                        << PathName(dotPath) << ", row " << row << " x " << x;
                }
            }
        }
    }
}

// A $2006 pair during the visible part of line 99 points the fetches at row 20, column 5, fine Y 3:
// the tiles fetched after it (shown two tiles later) come from there, and the next line continues
// from row 20, fine Y 4, after the vertical increment and the horizontal reload from t.
TEST_F(PpuRenderTest, MidLineAddressWriteMovesTheRemainingFetches) {
    constexpr int kLine = 99;
    FillBusyScene(0xF00D);
    for (int dot : {50, 131, 190}) {
        for (bool dotPath : {true, false}) {
            // Each run has to start from the top of nametable 0 again, since the $2006 pair also
            // replaces the stored scroll.
            SetScroll(0x00, 0, 0);
            CpuWrite(0x2001, 0x0A);
            // The pair forms $3285: coarse X 0x05 in the low five bits, coarse Y 0x14 (20) in the
            // next five, nametable 0, and fine Y 3 from bit 12 up. Both share a dot, so they land
            // in the same hook call.
            const MidLineWrite writes[kMaxWrites] = {{kLine, dot, 0x2006, 0x32}, {kLine, dot, 0x2006, 0x85}};
            ArmWrites(writes);
            Frame frame = DrawWith(dotPath);
            CpuCycleHook = nullptr;
            // The fetch address changes only with the second write, so its dot is the one that
            // counts.
            int landed = writeDots[1];
            ASSERT_GE(landed, dot);
            // Fetch group g reads its nametable byte at dot 8g + 1 and increments coarse X at 8g + 3.
            int firstGroup = (landed + 6) / 8;  // first g with 8g + 1 >= landed
            // The preceding group's increment falls at 8(g - 1) + 3 = 8g - 5. Landing at 50 gives
            // group 7, whose predecessor increments at 51 and moves the new address on to column 6
            // first. Landing at 53 also gives group 7, but that increment has already passed, so
            // it starts at column 5.
            bool previousIncrementSawNewAddress = landed <= 8 * firstGroup - 5;
            int firstColumn = 5 + (previousIncrementSawNewAddress ? 1 : 0);
            for (int x = 0; x < landed; ++x)
                ASSERT_EQ(Pixel(frame, kLine, x), 0x80 | WorldColour(x, kLine, 0))
                    << PathName(dotPath) << ", before the write at " << landed << ", x " << x;
            // Tiles are shown two groups after their fetch. The pixels between the landing dot and
            // this first group still show tiles fetched earlier and aren't checked.
            for (int group = firstGroup + 2; group < 32; ++group) {
                int column = firstColumn + group - firstGroup - 2;
                for (int pixel = 0; pixel < 8; ++pixel) {
                    // A column past 31 would continue in the slot to the right; with writes at dot
                    // 50 or later it stays at 28 or below.
                    uint8_t expected = 0x80 | TileColour(column >> 5, column & 31, 20, 3, pixel, 0);
                    ASSERT_EQ(Pixel(frame, kLine, group * 8 + pixel), expected)
                        << PathName(dotPath) << ", write at " << landed << ", x " << group * 8 + pixel;
                }
            }
            // Column 5 is x offset 40, and row 20 with fine Y 4 is world row 164.
            for (int x = 0; x < kFrameWidth; ++x)
                ASSERT_EQ(Pixel(frame, kLine + 1, x), 0x80 | WorldColour(x + 5 * 8, 20 * 8 + 4, 0))
                    << PathName(dotPath) << ", next line, x " << x;
        }
    }
}

// Polling $2002 draws the line only as far as the CPU is, so the hit shows from the dot after it.
TEST_F(PpuRenderTest, StatusPollingSeesTheSpriteZeroHitAfterItsDot) {
    SetSimpleTiles();
    FillNametable(1);
    SetSprites({{100, 1, 0, 120}});
    CpuWrite(0x2001, 0x1E);
    for (bool dotPath : {true, false}) {
        struct Read {
            int dot;
            bool hit;
        };
        // Static because the hook is a plain function pointer, so its lambda can't capture. Being
        // static, it has to be emptied for each drawer.
        static std::vector<Read> reads;
        reads.clear();
        CpuCycleHook = [](int) {
            // Braced initialisers are evaluated left to right, so the dot is taken before the
            // $2002 read it belongs to.
            if (render.linePixels && ppu.scanline == 101)
                reads.push_back({ppu_test::CurrentDot(), (CpuRead(0x2002) & kStatusSprite0Hit) != 0});
        };
        DrawWith(dotPath);
        CpuCycleHook = nullptr;
        bool sawClear = false, sawSet = false;
        for (const Read& read : reads) {
            // A read at dot 120 comes before pixel 120 is drawn, so it must still see the flag
            // clear.
            EXPECT_EQ(read.hit, read.dot > 120) << PathName(dotPath) << ", read at dot " << read.dot;
            sawClear |= !read.hit;
            sawSet |= read.hit;
        }
        // Both states have to turn up on the line, or the comparison above would hold without ever
        // crossing the hit.
        EXPECT_TRUE(sawClear && sawSet) << PathName(dotPath);
    }
    // Without a pending hit the reads leave the line where it was.
    SetSprites({{kHiddenY, 0, 0, 0}});
    static int updatesByReads;
    updatesByReads = 0;
    CpuCycleHook = [](int) {
        if (!render.linePixels || ppu.scanline != 101) return;
        // renderedUpTo is compared around the read: with sprite 0 hidden no hit can come, so the
        // read has no reason to draw the line further.
        int before = render.renderedUpTo;
        CpuRead(0x2002);
        updatesByReads += render.renderedUpTo != before;
    };
    DrawFrame();
    CpuCycleHook = nullptr;
    EXPECT_EQ(updatesByReads, 0);
}

// --- Sprites -----------------------------------------------------------------------------------

class PpuSpriteTest : public PpuRenderTest {
  protected:
    // Distinct colours for backdrop, sprite palette 0 and background palette 0. The solid tile has
    // pixel value 3, so the colour of a pixel tells which layer it came from.
    static constexpr uint8_t kBackdrop = 0x0F, kSpriteColour = 0x2A, kBackgroundColour = 0x16;
    void SetUp() override {
        PpuRenderTest::SetUp();
        SetSimpleTiles();
        // Tile 0 is transparent, so sprites stand on the plain backdrop until a test fills in a
        // background.
        FillNametable(0);
        // Background palette 0 colour 3, sprite palettes 0 and 1 colour 3.
        SetPalette({kBackdrop, 0x01, 0x02, kBackgroundColour, 0, 0,    0,    0,   0, 0, 0, 0, 0, 0, 0, 0,
                    kBackdrop, 0x21, 0x22, kSpriteColour,     0, 0x25, 0x26, 0x27});
    }
};

TEST_F(PpuSpriteTest, SpriteAtYZeroShowsFromLineOne) {
    // The sprite at Y = 239 is evaluated on the last line for a line that is never drawn.
    SetSprites({{kHiddenY, 0, 0, 0}, {0, 1, 0, 100}, {239, 1, 0, 150}, {232, 1, 0, 200}});
    // Sprites on, also in the left eight pixels; background off.
    CpuWrite(0x2001, 0x14);
    for (bool dotPath : {true, false}) {
        Frame frame = DrawWith(dotPath);
        // Row 0 is where a sprite evaluated on the last line would appear if it carried over into
        // the next frame.
        for (int x = 150; x < 158; ++x) EXPECT_EQ(Pixel(frame, 0, x), 0x80 | kBackdrop) << PathName(dotPath);
        // Y 232 covers rows 233-240, so its eighth row falls off the bottom; it must show down to
        // row 239 and must not wrap to row 0.
        EXPECT_EQ(Pixel(frame, 233, 203), 0x80 | kSpriteColour) << PathName(dotPath);
        EXPECT_EQ(Pixel(frame, 239, 203), 0x80 | kSpriteColour) << PathName(dotPath);
        EXPECT_EQ(Pixel(frame, 0, 203), 0x80 | kBackdrop) << PathName(dotPath);
        for (int row = 0; row < 12; ++row) {
            // Eight rows starting one below Y 0.
            bool shown = row >= 1 && row <= 8;
            for (int x = 96; x < 112; ++x) {
                bool inside = shown && x >= 100 && x < 108;
                EXPECT_EQ(Pixel(frame, row, x), 0x80 | (inside ? kSpriteColour : kBackdrop))
                    << PathName(dotPath) << ", row " << row << " x " << x;
            }
        }
    }
}

TEST_F(PpuSpriteTest, SpriteLimitDropsLaterSpritesAndSetsOverflow) {
    struct Case {
        int sprites;
        bool unlimited;
        int drawn;
        bool overflow;
    };
    // The ninth sprite sets the overflow flag whether or not the limit is lifted; lifting it only
    // changes how many are drawn.
    const Case kCases[] = {{8, false, 8, false}, {9, false, 8, true}, {9, true, 9, true}, {20, true, 20, true}};
    for (const Case& c : kCases) {
        std::vector<Sprite> sprites;
        // A step of 12 leaves four pixels between sprites, so none covers its neighbour's test
        // pixel. Twenty of them end at 10 + 228 + 7 = 245, still on the screen.
        for (int i = 0; i < c.sprites; ++i) sprites.push_back({50, 1, 0, static_cast<uint8_t>(10 + 12 * i)});
        SetSprites(sprites);
        SetSpriteLimit(c.unlimited);
        CpuWrite(0x2001, 0x1E);
        for (bool dotPath : {true, false}) {
            Frame frame = DrawWith(dotPath);
            for (int i = 0; i < c.sprites; ++i) {
                uint8_t expected = 0x80 | (i < c.drawn ? kSpriteColour : kBackdrop);
                // First and last row of a sprite at Y 50.
                for (int row : {51, 58}) {
                    EXPECT_EQ(Pixel(frame, row, 10 + 12 * i + 3), expected)
                        << PathName(dotPath) << ", " << c.sprites << " sprites, limit lifted " << c.unlimited
                        << ", sprite " << i << " row " << row;
                }
            }
            EXPECT_EQ((ppu.status & kStatusOverflow) != 0, c.overflow)
                << PathName(dotPath) << ", " << c.sprites << " sprites";
        }
    }
}

TEST_F(PpuSpriteTest, SpriteZeroHitNeedsTwoOpaquePixelsInsideTheRules) {
    struct Case {
        const char* name;
        uint8_t x, tile, attributes, mask;
        uint8_t backgroundTile;
        bool hit;
    };
    // X 255 can't hit. Tile 2 at X 251 is opaque in 251-254 and hits; flipped, its opaque half
    // starts at 255 and doesn't. Mask 0x1C clips the background in columns 0-7: a sprite at X 0
    // lies wholly inside them, while one at X 4 still meets the background in 8-11.
    const Case kCases[] = {
        {"opaque over opaque", 100, 1, 0x00, 0x1E, 1, true},
        {"behind the background", 100, 1, 0x20, 0x1E, 1, true},
        {"over transparent background", 100, 1, 0x00, 0x1E, 0, false},
        {"at X = 255", 255, 1, 0x00, 0x1E, 1, false},
        {"at X = 254", 254, 1, 0x00, 0x1E, 1, true},
        {"left half opaque at X = 251", 251, 2, 0x00, 0x1E, 1, true},
        {"flipped: only its last pixel reaches X = 255", 251, 2, 0x40, 0x1E, 1, false},
        {"over the background clipped at the left", 0, 1, 0x00, 0x1C, 1, false},
        {"past the clipped column", 4, 1, 0x00, 0x1C, 1, true},
        {"background shown at the left", 0, 1, 0x00, 0x1E, 1, true},
        {"background disabled", 100, 1, 0x00, 0x14, 1, false},
    };
    for (const Case& c : kCases) {
        FillNametable(c.backgroundTile);
        SetSprites({{100, c.tile, c.attributes, c.x}});
        CpuWrite(0x2001, c.mask);
        for (bool dotPath : {true, false}) {
            DrawWith(dotPath);
            // Sprite 0 is the only one on screen, so the flag after the frame depends on this case
            // alone.
            EXPECT_EQ((ppu.status & kStatusSprite0Hit) != 0, c.hit) << c.name << ", " << PathName(dotPath);
        }
    }
}

// Sprite 0 behind the background wins over sprite 1 in front of it: where the background is
// opaque the background shows, elsewhere sprite 0's colour.
TEST_F(PpuSpriteTest, FrontSpriteUnderABehindSpriteZeroStaysHidden) {
    // Columns 0-15 opaque background (tile 1), the rest transparent.
    std::vector<uint8_t> row(32, 0);
    // Tiles 0-15 cover x 0-127, so the sprites at X 60 lie over opaque background and those at X
    // 180 over transparent.
    for (int i = 0; i < 16; ++i) row[i] = 1;
    // The same row of 32 tiles is written for all 30 rows; the attribute bytes keep the zeros from
    // SetUp.
    for (int r = 0; r < 30; ++r) WriteVram(static_cast<uint16_t>(0x2000 + r * 32), row);
    struct Case {
        bool spriteZeroPresent;
        uint8_t overOpaque, overTransparent;
    };
    const uint8_t kSpriteOne = 0x27;  // sprite palette 1, value 3
    const Case kCases[] = {
        {true, kBackgroundColour, kSpriteColour},
        {false, kSpriteOne, kSpriteOne},
    };
    for (const Case& c : kCases) {
        // Hiding sprites 0 and 2 leaves the front sprites alone as a control: both must then show.
        uint8_t y0 = c.spriteZeroPresent ? 100 : kHiddenY;
        // Two pairs at the same positions. The even sprites have attribute 0x20, behind the
        // background with palette 0; the odd ones are in front with palette 1. The lowest-numbered
        // opaque sprite is chosen first, and only its priority bit is weighed against the
        // background.
        SetSprites({{y0, 1, 0x20, 60}, {100, 1, 0x01, 60}, {y0, 1, 0x20, 180}, {100, 1, 0x01, 180}});
        CpuWrite(0x2001, 0x1E);
        for (bool dotPath : {true, false}) {
            Frame frame = DrawWith(dotPath);
            // x + 120 is the same column of the second pair, at X 180; row 104 lies within the
            // sprites' rows 101-108.
            for (int x = 60; x < 68; ++x) {
                EXPECT_EQ(Pixel(frame, 104, x), 0x80 | c.overOpaque) << PathName(dotPath) << ", x " << x;
                EXPECT_EQ(Pixel(frame, 104, x + 120), 0x80 | c.overTransparent) << PathName(dotPath) << ", x " << x;
            }
        }
    }
}

TEST_F(PpuSpriteTest, SpriteFlipsAndTallSpritesPickTheRightRows) {
    // Tile $40/$41 (8x16 pair in table 0): a distinct row number in each row, pixel value 1 only.
    for (int row = 0; row < 16; ++row) {
        // Rows 8-15 belong to the next tile, 16 bytes on, because bytes 8-15 of each tile are the
        // high plane. Row 9 is at 0x400 + 0x10 + 1 = 0x411.
        uint32_t address = 0x400 + (row < 8 ? row : 0x10 + row - 8);
        // A diagonal bit marks the row within a tile, and bit 7 added in the second tile tells the
        // two tiles apart.
        PatternByte(address) = static_cast<uint8_t>(1 << (row & 7)) | (row < 8 ? 0x00 : 0x80);
        PatternByte(address + 8) = 0;
    }
    struct Case {
        uint8_t ctrl, attributes;
        int height;
        bool flipX, flipY;
    };
    const Case kCases[] = {
        {0x00, 0x00, 8, false, false},  {0x00, 0x40, 8, true, false}, {0x00, 0x80, 8, false, true},
        {0x20, 0x00, 16, false, false}, {0x20, 0xC0, 16, true, true},
    };
    for (const Case& c : kCases) {
        CpuWrite(0x2000, c.ctrl);
        // Sprite 0 is hidden, so this is sprite 1. Tile 0x40 is even, which selects table 0 for
        // 8x16 sprites; for 8x8 ones the clear bit 3 of PPUCTRL does.
        SetSprites({{kHiddenY, 0, 0, 0}, {40, 0x40, c.attributes, 80}});
        CpuWrite(0x2001, 0x14);
        for (bool dotPath : {true, false}) {
            Frame frame = DrawWith(dotPath);
            for (int r = 0; r < c.height; ++r) {
                // A vertical flip turns the whole height over, not each tile: at 16 rows, screen
                // row 0 shows pattern row 15, from the second tile.
                int row = c.flipY ? c.height - 1 - r : r;  // pattern row shown on screen row r
                uint8_t low = row < 8 ? static_cast<uint8_t>(1 << row) : static_cast<uint8_t>((1 << (row - 8)) | 0x80);
                for (int k = 0; k < 8; ++k) {
                    // Bit 7 is the leftmost pixel; flipped, the pixels come out from bit 0 up.
                    int bit = c.flipX ? k : 7 - k;
                    // Only the low plane is set, so opaque pixels have value 1, which is 0x21 in
                    // sprite palette 0.
                    uint8_t expected = 0x80 | (((low >> bit) & 1) ? 0x21 : kBackdrop);
                    ASSERT_EQ(Pixel(frame, 41 + r, 80 + k), expected)
                        << PathName(dotPath) << ", ctrl " << int(c.ctrl) << " attributes " << int(c.attributes)
                        << ", row " << r << " pixel " << k;
                }
            }
            EXPECT_EQ(Pixel(frame, 41 + c.height, 80 + 7), 0x80 | kBackdrop) << "nothing below the sprite";
        }
    }
}

// --- Hooks -------------------------------------------------------------------------------------

TEST_F(PpuRenderTest, LineDrawnHookCoversEveryLineOnce) {
    // By position in kScenes: one scene without writes, then scroll writes, mask writes, rendering
    // off and on, and writes that leave the mask as it was.
    const Scene kHookScenes[] = {kScenes[0], kScenes[16], kScenes[17], kScenes[19], kScenes[22]};
    for (const Scene& scene : kHookScenes) {
        for (bool dotPath : {true, false}) {
            PowerOn();
            FillBusyScene(1);
            SetScroll(scene.ctrl, scene.scrollX, scene.scrollY);
            CpuWrite(0x2001, scene.mask);
            render.forceDotPath = dotPath;
            ArmWrites(scene.writes);
            linesDrawn.clear();
            LineDrawnHook = RecordLineDrawn;
            DrawFrame();
            LineDrawnHook = nullptr;
            CpuCycleHook = nullptr;
            render.forceDotPath = false;
            // How far each row has been reported. Every call must start where the last one for its
            // row ended, so gaps, overlaps and reordered parts all fail; a cut at dot 77 gives
            // 0-77 and then 77-256.
            int covered[kFrameHeight] = {};
            bool split = false;
            for (const LineDrawn& call : linesDrawn) {
                ASSERT_GE(call.row, 0);
                ASSERT_LT(call.row, kFrameHeight);
                EXPECT_EQ(call.zero, 0);
                ASSERT_EQ(call.from, covered[call.row])
                    << scene.name << ", " << PathName(dotPath) << ": row " << call.row << " out of order";
                ASSERT_GT(call.to, call.from);
                ASSERT_LE(call.to, kFrameWidth);
                // A call that doesn't start at 0 means the row came in more than one part.
                split |= call.from != 0;
                covered[call.row] = call.to;
            }
            for (int row = 0; row < kFrameHeight; ++row)
                EXPECT_EQ(covered[row], kFrameWidth) << scene.name << ", " << PathName(dotPath) << ", row " << row;
            if (scene.writes[0].address) {
                EXPECT_TRUE(split) << scene.name << ": some lines are drawn in parts";
            }
            // The sensor sees the line up to each write's dot, even for a write that changes nothing.
            for (int i = 0; i < kMaxWrites && scene.writes[i].address; ++i) {
                int row = scene.writes[i].line, dot = writeDots[i];
                // No cut inside the picture is due for a write that never landed (-1), landed at
                // dot 0, or came after the last pixel.
                if (dot <= 0 || dot >= kFrameWidth) continue;
                bool cut = std::any_of(linesDrawn.begin(), linesDrawn.end(),
                                       [&](const LineDrawn& call) { return call.row == row && call.to == dot; });
                EXPECT_TRUE(cut) << scene.name << ", " << PathName(dotPath) << ": write " << i << " at dot " << dot;
            }
        }
    }
}

// With the background at $0000 and 8x8 sprites at $1000, every line fetches 32 background tiles
// (nametable, coarse-X step, two pattern planes), then eight sprite slots ($2000, then a pattern
// address with A12 set), then the next line's first two tiles: A12 rises once per line.
TEST_F(PpuRenderTest, AddressHookSeesThePatternFetchesOfEveryLine) {
    FillBusyScene(7);
    SetSprites({{kHiddenY, 0, 0, 0}, {30, 0x42, 0, 10}});  // line 37 evaluates its row 7 for line 38
    SetScroll(0x08, 0, 0);
    CpuWrite(0x2001, 0x1E);
    for (bool dotPath : {true, false}) {
        addressCalls.clear();
        PpuAddressHook = RecordAddress;
        DrawWith(dotPath);
        PpuAddressHook = nullptr;
        // One list for each line from the pre-render line -1 to 239, stored at line + 1.
        std::vector<std::vector<uint32_t>> byLine(241);
        for (const AddressCall& call : addressCalls) {
            // These bounds have to hold before the line is used as an index.
            ASSERT_GE(call.line, -1);
            ASSERT_LT(call.line, 240);
            byLine[call.line + 1].push_back(call.address);
        }
        // Eight slots of two calls and two tiles of four: 16 + 8.
        EXPECT_EQ(byLine[0].size(), 24u) << "pre-render line: sprite slots and two tiles";
        for (int line = 0; line < 240; ++line) {
            const std::vector<uint32_t>& calls = byLine[line + 1];
            // 32 tiles of four calls, eight slots of two, and two more tiles of four: 128 + 16 +
            // 8.
            ASSERT_EQ(calls.size(), 152u) << PathName(dotPath) << ", line " << line;
            std::vector<uint32_t> patterns;
            for (int group = 0; group < 32; ++group) {
                EXPECT_EQ(calls[group * 4] & 0xF000, 0x2000u) << "nametable fetch, line " << line;
                // Only pattern fetches are collected. The $2000 between sprite slots has A12
                // clear, so with it included each slot would count as a rise of its own.
                patterns.push_back(calls[group * 4 + 2]);
                patterns.push_back(calls[group * 4 + 3]);
            }
            for (int slot = 0; slot < 8; ++slot) {
                EXPECT_EQ(calls[128 + slot * 2], 0x2000u) << "line " << line << " slot " << slot;
                patterns.push_back(calls[128 + slot * 2 + 1]);
            }
            for (int group = 0; group < 2; ++group) {
                // The next line's two tiles follow the 128 + 16 calls before them.
                patterns.push_back(calls[144 + group * 4 + 2]);
                patterns.push_back(calls[144 + group * 4 + 3]);
            }
            int rises = 0;
            // 64 background fetches with bit 12 clear, 8 sprite fetches with it set, then 4 clear
            // again: a single rise, at the first sprite slot.
            for (size_t i = 0; i < patterns.size(); ++i) {
                ASSERT_LT(patterns[i], 0x2000u) << "line " << line;
                if (i > 0 && !(patterns[i - 1] & 0x1000) && (patterns[i] & 0x1000)) ++rises;
            }
            EXPECT_EQ(rises, 1) << PathName(dotPath) << ", line " << line;
        }
        // Line 37 (row 4, fine Y 5): tiles of columns 2-31 in order, then sprite 1's row 7 for line 38.
        const std::vector<uint32_t>& line37 = byLine[38];
        for (int group = 0; group < 30; ++group) {
            uint32_t nametable = 0x2000 + 4 * 32 + group + 2;
            uint32_t pattern = NametableByte(nametable) * 16 + 5;
            EXPECT_EQ(line37[group * 4], nametable);
            EXPECT_EQ(line37[group * 4 + 2], pattern) << "group " << group;
            // The high plane is eight bytes on; fine Y is below 8, so setting bit 3 equals adding
            // 8.
            EXPECT_EQ(line37[group * 4 + 3], pattern | 8) << "group " << group;
        }
        // Slot 0's pattern call, after the 128 tile calls and its $2000: table $1000 + tile 0x42 *
        // 16 + row 7.
        EXPECT_EQ(line37[129], 0x1427u);
        EXPECT_EQ(line37[131], 0x1000u) << "empty slots fetch the table base";
    }
}

// A board that switches banks from the address hook makes the renderer update the line from
// inside itself: the inner call does nothing, and the picture and fetches stay the same.
TEST_F(PpuRenderTest, LineUpdatesFromTheAddressHookChangeNothing) {
    // Two scenes without writes, one of them with 8x16 sprites, and the one with mid-line address
    // and control writes.
    for (const Scene* scene : {&kScenes[0], &kScenes[3], &kScenes[18]}) {
        for (bool dotPath : {true, false}) {
            SceneResult plain = RunScene(*scene, dotPath);
            // The address is logged before the nested update, so any fetch made by the inner call
            // would come after it in the log and break the match.
            SceneResult nested = RunScene(*scene, dotPath, [](uint32_t address) {
                RecordAddress(address);
                PpuLineUpdate();
            });
            for (int frame = 0; frame < 2; ++frame) {
                EXPECT_TRUE(plain.frames[frame] == nested.frames[frame])
                    << scene->name << ", " << PathName(dotPath) << ", frame " << frame << ": "
                    << ppu_test::DescribeFirstDifference(plain.frames[frame], nested.frames[frame]);
                EXPECT_EQ(plain.status[frame], nested.status[frame]) << scene->name;
                EXPECT_EQ(plain.vramAddress[frame], nested.vramAddress[frame]) << scene->name;
            }
            // Uses AddressCall's comparison, so the order, the count and the line of every fetch
            // have to agree.
            EXPECT_TRUE(plain.addressCalls == nested.addressCalls) << scene->name << ", " << PathName(dotPath);
        }
    }
}

struct HookCall {
    // Where the beam was when the hook ran; line -1 is the pre-render line.
    int line, dot;
};
// Namespace scope again because the hooks below are lambdas without captures.
std::vector<HookCall> scanlineCalls, lateCalls;

// ScanlineHook runs 10 dots after dot 256 unless the pattern layout gives no A12 rise (background
// and 8x8 sprites both at $1000); a layout changed during the next 69 dots still gets it at their
// end. ScanlineLateHook runs at dot 325. Both need rendering enabled in PPUMASK.
TEST_F(PpuRenderTest, ScanlineHooksRunAtTheirDots) {
    struct Case {
        const char* name;
        uint8_t ctrl, mask;
        // 241 calls are one for each line from -1 to 239.
        int scanlineCalls, scanlineDot;
        int lateCalls;
        MidLineWrite writes[kMaxWrites];
    };
    const Case kCases[] = {
        {"background $0000, sprites $1000", 0x08, 0x1E, 241, 266, 241, {}},
        {"everything at $0000", 0x00, 0x08, 241, 266, 241, {}},
        {"8x16 sprites, background $1000", 0x38, 0x10, 241, 266, 241, {}},
        {"background and sprites at $1000", 0x18, 0x1E, 0, 0, 241, {}},
        {"rendering off", 0x08, 0x00, 0, 0, 0, {}},
        // Changed on line 50 after dot 266, changed back on line 51 before dot 256.
        {"layout changed after dot 266", 0x18, 0x1E, 1, 325, 241, {{50, 280, 0x2000, 0x08}, {51, 100, 0x2000, 0x18}}},
    };
    FillBusyScene(3);
    for (const Case& c : kCases) {
        CpuWrite(0x2000, c.ctrl);
        CpuWrite(0x2001, c.mask);
        scanlineCalls.clear();
        lateCalls.clear();
        // Set anew for each case and removed before the checks, so only this case's frame is
        // logged.
        ScanlineHook = [] { scanlineCalls.push_back({ppu.scanline, ppu_test::CurrentDot()}); };
        ScanlineLateHook = [] { lateCalls.push_back({ppu.scanline, ppu_test::CurrentDot()}); };
        ArmWrites(c.writes);
        DrawFrame();
        CpuCycleHook = nullptr;
        ScanlineHook = nullptr;
        ScanlineLateHook = nullptr;
        ASSERT_EQ(static_cast<int>(scanlineCalls.size()), c.scanlineCalls) << c.name;
        ASSERT_EQ(static_cast<int>(lateCalls.size()), c.lateCalls) << c.name;
        for (size_t i = 0; i < scanlineCalls.size(); ++i) {
            // A single call must belong to the line of the first write; a full set runs in order
            // from the pre-render line.
            int line = c.scanlineCalls == 1 ? c.writes[0].line : static_cast<int>(i) - 1;
            EXPECT_EQ(scanlineCalls[i].line, line) << c.name;
            EXPECT_GE(scanlineCalls[i].dot, c.scanlineDot) << c.name << ", line " << line;
            // The hooks run between CPU steps and can come a few dots after their nominal
            // position; for 266 the range accepted is 266 to 274.
            EXPECT_LT(scanlineCalls[i].dot, c.scanlineDot + 9) << c.name << ", line " << line;
        }
        for (size_t i = 0; i < lateCalls.size(); ++i) {
            EXPECT_EQ(lateCalls[i].line, static_cast<int>(i) - 1) << c.name;
            EXPECT_GE(lateCalls[i].dot, 325) << c.name;
            EXPECT_LT(lateCalls[i].dot, 325 + 9) << c.name;
        }
    }
}

// --- MMC5 --------------------------------------------------------------------------------------

// The MMC5 view of a board: ExRAM and the CHR chip are their own exact-size allocations, so the
// sanitizer reports any read past them; separate background and sprite pattern memories.
class Mmc5RenderTest : public PpuRenderTest {
  protected:
    // A power of two, so that kChrBanks - 1 works as the bank mask.
    static constexpr int kChrBanks = 16;  // 4 KiB banks of the CHR chip
    void SetUp() override {
        PpuRenderTest::SetUp();
        exRam_.reset(new uint8_t[0x400]);
        chr_.reset(new uint8_t[kChrBanks * 0x1000]);
        backgroundChr_.reset(new uint8_t[0x2000]);
        spriteChr_.reset(new uint8_t[0x2000]);
        ppu_test::Lcg rng{0x3D5};
        for (int i = 0; i < 0x400; ++i) exRam_[i] = rng.Next();
        for (int i = 0; i < kChrBanks * 0x1000; ++i) chr_[i] = rng.Next();
        for (int i = 0; i < 0x2000; ++i) backgroundChr_[i] = rng.Next();
        // Blank sprite patterns until a test fills them in, while the background pages are random.
        memset(spriteChr_.get(), 0, 0x2000);
        // Supplies nametables and palette; its sprites are then hidden, so the tests start with
        // the background alone.
        FillBusyScene(0xABC);
        SetSprites({});
        // Contiguous 8 KiB: the pre-biased entry of every page is the start itself.
        for (int page = 0; page < Cart::kPatternPages; ++page) {
            Cart::cart.mmc5BackgroundPages[page] = backgroundChr_.get();
            Cart::cart.mmc5SpritePages[page] = spriteChr_.get();
        }
        Mmc5RenderMode = 1;
        // Reset first, so each test sets only the extension registers it needs. The pointers set
        // below are borrowed from this fixture.
        render.mmc5 = {};
        render.mmc5.exRam = exRam_.get();
        render.mmc5.chrData = chr_.get();
        render.mmc5.chrMask = kChrBanks - 1;
    }
    void TearDown() override {
        // Mode, pointers and pages go back to normal before the buffers are freed with the test
        // object; otherwise a later test could draw from released memory.
        Mmc5RenderMode = 0;
        render.mmc5 = {};
        for (int page = 0; page < Cart::kPatternPages; ++page)
            Cart::cart.mmc5BackgroundPages[page] = Cart::cart.mmc5SpritePages[page] = Cart::cart.patternPages[page];
        PpuRenderTest::TearDown();
    }

    // Like TileColour, but with the pattern memory and palette number given by the caller, since
    // with the MMC5 neither has to come from the usual place.
    uint8_t ChrColour(const uint8_t* patterns, uint8_t tile, int fineY, int pixel, int attribute) const {
        uint8_t low = patterns[tile * 16 + fineY], high = patterns[tile * 16 + fineY + 8];
        int value = (((high >> (7 - pixel)) & 1) << 1) | ((low >> (7 - pixel)) & 1);
        return value ? ppu.paletteRam[attribute * 4 + value] : ppu.paletteRam[0];
    }

    // Plain MMC5 fetch at scroll (0, scrollY): nametable tile and attribute, background pages
    // (with 8 x 16 sprites; with 8 x 8 ones pass the sprite pages).
    uint8_t PlainColour(int row, int x, int scrollY, const uint8_t* patterns = nullptr) const {
        // Rows past 239 wrap to the top of the nametable at $2000, which is right only while the
        // slot below it shows the same bytes.
        int y = (row + scrollY) % 240, coarseX = x >> 3, coarseY = y >> 3;
        uint8_t tile = NametableByte(0x2000 + coarseY * 32 + coarseX);
        uint8_t attributeByte = NametableByte(0x23C0 + (coarseY >> 2) * 8 + (coarseX >> 2));
        int attribute = (attributeByte >> (((coarseY & 2) << 1) | (coarseX & 2))) & 3;
        return ChrColour(patterns ? patterns : backgroundChr_.get(), tile, y & 7, x & 7, attribute);
    }

    std::unique_ptr<uint8_t[]> exRam_, chr_, backgroundChr_, spriteChr_;
};

TEST_F(Mmc5RenderTest, ExtendedAttributesPickPaletteAndPatternBankPerTile) {
    render.mmc5.exRamMode = 1;
    SetScroll(0x10, 0, 0);  // the PPUCTRL table bit plays no part with extended attributes
    CpuWrite(0x2001, 0x0A);
    Frame expected(kFrameBytes);
    for (int row = 0; row < kFrameHeight; ++row) {
        for (int x = 0; x < kFrameWidth; ++x) {
            // The same cell number picks the tile in the nametable and its byte in ExRAM.
            int cell = (row >> 3) * 32 + (x >> 3);
            uint8_t tile = NametableByte(0x2000 + cell), byte = exRam_[cell];
            // The low bits are the 4 KiB bank and the top two the palette: byte 0x85 takes bank 5,
            // at offset 0x5000, and palette 2.
            const uint8_t* bank = chr_.get() + (byte & (kChrBanks - 1)) * 0x1000;
            expected[row * kFrameWidth + x] = 0x80 | ChrColour(bank, tile, row & 7, x & 7, byte >> 6);
        }
    }
    for (bool dotPath : {true, false}) {
        Frame frame = DrawWith(dotPath);
        EXPECT_TRUE(frame == expected) << PathName(dotPath) << ": "
                                       << ppu_test::DescribeFirstDifference(expected, frame);
    }
    // Mode 0: the nametable's attributes; the background pages with 8 x 16 sprites, the sprite
    // pages with 8 x 8 ones.
    render.mmc5.exRamMode = 0;
    // Random sprite patterns, different from the background ones, so using the wrong set of pages
    // shows in the picture.
    ppu_test::Lcg rng{0x5E7};
    for (int i = 0; i < 0x2000; ++i) spriteChr_[i] = rng.Next();
    for (bool tall : {true, false}) {
        // Bit 5 of PPUCTRL selects 8 x 16 sprites, and with it the background pages.
        SetScroll(tall ? 0x20 : 0x00, 0, 0);
        const uint8_t* patterns = tall ? backgroundChr_.get() : spriteChr_.get();
        for (int row = 0; row < kFrameHeight; ++row)
            for (int x = 0; x < kFrameWidth; ++x)
                expected[row * kFrameWidth + x] = 0x80 | PlainColour(row, x, 0, patterns);
        for (bool dotPath : {true, false}) {
            Frame frame = DrawWith(dotPath);
            EXPECT_TRUE(frame == expected)
                << "mode 0, " << (tall ? "8 x 16" : "8 x 8") << " sprites, " << PathName(dotPath) << ": "
                << ppu_test::DescribeFirstDifference(expected, frame);
        }
    }
}

TEST_F(Mmc5RenderTest, VerticalSplitDrawsItsColumnsFromExRam) {
    struct Case {
        const char* name;
        // The model reads the tile count from the low five bits of splitMode and the side from bit
        // 6; every case also sets bit 7. Example: 0xD4 is the right side from tile 20.
        uint8_t splitMode, splitScroll, splitPage, exRamMode, scrollY;
    };
    const Case kCases[] = {
        {"left 10 tiles", 0x8A, 0, 3, 0, 0},
        {"right from tile 20, scrolled rows", 0xD4, 5, 9, 0, 3},
        // Columns 32-33 of rows 28-29 would read one byte past ExRAM.
        {"whole screen from the right, split scroll 28", 0xC0, 28, 0x12, 0, 0},
        {"left 31 tiles, rows wrap", 0x9F, 29, 1, 0, 5},
        {"extended attributes are off while the split is on", 0xCC, 2, 4, 1, 0},
    };
    for (const Case& c : kCases) {
        render.mmc5.splitMode = c.splitMode;
        render.mmc5.splitScroll = c.splitScroll;
        render.mmc5.splitPage = c.splitPage;
        render.mmc5.exRamMode = c.exRamMode;
        SetScroll(0x20, 0, c.scrollY);  // 8 x 16 sprites: the background pages outside the split
        CpuWrite(0x2001, 0x0A);
        int count = c.splitMode & 0x1F;
        bool right = c.splitMode & 0x40;
        // Banks wrap at the chip's size: page 0x12 masked with 15 is bank 2, at offset 0x2000.
        const uint8_t* splitBank = chr_.get() + (c.splitPage & (kChrBanks - 1)) * 0x1000;
        Frame expected(kFrameBytes);
        int splitPixels = 0;
        for (int row = 0; row < kFrameHeight; ++row) {
            // Rows 30 and 31 wrap to 0 and 1. With split scroll 28 the first screen rows use 28,
            // 29, 0, 1 and then 0 again, because the sum 32 is masked to 0.
            int splitRow = ((row >> 3) + c.splitScroll) & 31;
            if (splitRow > 29) splitRow -= 30;
            for (int x = 0; x < kFrameWidth; ++x) {
                int column = x >> 3;
                // On the left the split covers columns below the count; on the right, the count
                // and everything after it.
                bool inSplit = right ? count - column <= 0 : count - column > 0;
                uint8_t colour;
                if (inSplit) {
                    // In the split, ExRAM is laid out like a nametable: tiles first, attributes
                    // from 0x3C0.
                    uint8_t tile = exRam_[column | splitRow << 5];
                    // (splitRow & 0x1C) * 2 is the usual (row >> 2) * 8: row 13 gives 24 either
                    // way.
                    uint8_t attributeByte = exRam_[0x3C0 + column / 4 + (splitRow & 0x1C) * 2];
                    int attribute = (attributeByte >> ((column & 2) | ((splitRow & 2) << 1))) & 3;
                    // The row within the tile follows the PPU's fine Y, including scrollY,
                    // although the split's tile row ignores it.
                    colour = ChrColour(splitBank, tile, (row + c.scrollY) & 7, x & 7, attribute);
                    ++splitPixels;
                } else {
                    colour = PlainColour(row, x, c.scrollY);
                }
                expected[row * kFrameWidth + x] = 0x80 | colour;
            }
        }
        // Guards against a case whose split is empty and would test only the plain background.
        ASSERT_GT(splitPixels, 0) << c.name;
        for (bool dotPath : {true, false}) {
            Frame frame = DrawWith(dotPath);
            EXPECT_TRUE(frame == expected)
                << c.name << ", " << PathName(dotPath) << ": " << ppu_test::DescribeFirstDifference(expected, frame);
        }
        // Lines drawn in parts, cut by writes that change nothing: the same picture.
        const MidLineWrite kCuts[kMaxWrites] = {{9, 3, 0x2000, 0x20},     {9, 77, 0x2000, 0x20},
                                                {100, 130, 0x2000, 0x20}, {100, 203, 0x2000, 0x20},
                                                {231, 42, 0x2000, 0x20},  {231, 250, 0x2000, 0x20}};
        // The writes repeat the PPUCTRL value in force, 0x20, so they only break three lines into
        // parts. DrawFrame runs without the dot path forced.
        ArmWrites(kCuts);
        Frame parts = DrawFrame();
        CpuCycleHook = nullptr;
        // A cut that never landed would leave its line in one piece, and the comparison would pass
        // without testing parts.
        for (int i = 0; i < kMaxWrites; ++i) ASSERT_TRUE(writeDone[i]) << c.name << ", write " << i;
        EXPECT_TRUE(parts == expected) << c.name
                                       << ", lines in parts: " << ppu_test::DescribeFirstDifference(expected, parts);
    }
}

TEST_F(Mmc5RenderTest, SpritesComeFromTheSpritePages) {
    for (int row = 0; row < 8; ++row) spriteChr_[0x10 + row] = spriteChr_[0x18 + row] = 0xFF;  // tile 1 solid
    // The same tile is blank in the cartridge's own patterns, so the sprite is visible only if it
    // comes from the sprite pages.
    for (int row = 0; row < 16; ++row) PatternByte(0x10 + row) = 0;                            // not here
    SetSprites({{kHiddenY, 0, 0, 0}, {50, 1, 0, 50}});
    WriteVram(0x3F00, {0x0F});
    // $3F13 is sprite palette 0, value 3, the colour of the solid tile.
    WriteVram(0x3F13, {0x2A});
    CpuWrite(0x2000, 0x00);
    CpuWrite(0x2001, 0x14);
    struct Case {
        int mode;
        bool drawn;
    };
    const Case kCases[] = {{1, true}, {0, false}};
    for (const Case& c : kCases) {
        // Mode 0 sends the sprite fetches back to the cartridge's patterns, where the tile is
        // transparent; TearDown resets the mode.
        Mmc5RenderMode = c.mode;
        for (bool dotPath : {true, false}) {
            Frame frame = DrawWith(dotPath);
            uint8_t expected = 0x80 | (c.drawn ? ppu.paletteRam[0x13] : ppu.paletteRam[0]);
            // Together with the next check this covers the sprite's first and last rows, 51 and
            // 58, and its last column, 57.
            EXPECT_EQ(Pixel(frame, 51, 53), expected) << "mode " << c.mode << ", " << PathName(dotPath);
            EXPECT_EQ(Pixel(frame, 58, 57), expected) << "mode " << c.mode << ", " << PathName(dotPath);
        }
    }
}

}  // namespace
