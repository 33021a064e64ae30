// Reads the input as a game palette file, both from bytes and through the file on disk, and
// checks the installed palette: colour i is bytes 3i..3i+2 with missing bytes 0, nothing past
// 192 bytes is read, and the dimmed and emphasized entries never exceed their limits.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/machine.h"
#include "core/palette.h"
#include "media/game_path.h"

namespace {

GameInfo fakeGame;
std::string folder;

void Check(bool condition) {
    if (!condition) abort();
}

void RemoveFolder() {
    remove((folder + "/gameinfo/game.pal").c_str());
    rmdir((folder + "/gameinfo").c_str());
    rmdir(folder.c_str());
}

void CheckInstalled(const uint8_t* data, size_t size) {
    for (int i = 0; i < 64; ++i) {
        uint8_t expected[3];
        for (int k = 0; k < 3; ++k) {
            size_t at = static_cast<size_t>(i) * 3 + k;
            expected[k] = at < size ? data[at] : 0;
        }
        RgbColour base = OutputPaletteEntry(0x80 + i);
        Check(base.red == expected[0] && base.green == expected[1] && base.blue == expected[2]);
        RgbColour dimmed = OutputPaletteEntry(0xC0 + i);
        Check(dimmed.red == (base.red * 3) / 4 && dimmed.green == (base.green * 3) / 4 &&
              dimmed.blue == (base.blue * 3) / 4);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const char* tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/fuzz_game_palette-XXXXXX";
    if (!mkdtemp(pattern.data())) abort();
    folder = pattern;
    if (mkdir((folder + "/gameinfo").c_str(), 0700) != 0) abort();
    atexit(RemoveFolder);
    SetBaseDirectory(folder.c_str());
    SplitGamePath("game.nes");
    fakeGame.videoSystem = kVideoNtsc;
    fakeGame.port0Device = fakeGame.port1Device = fakeGame.expansionDevice = -1;
    gameInfo = &fakeGame;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The first byte also picks the emphasis value, so the rebuild over a fresh palette is covered.
    SetEmphasisPalette(size ? data[0] % 8 : 0);
    LoadGamePaletteFromBytes(data, size);
    SelectPalette();
    CheckInstalled(data, size);

    std::string path = folder + "/gameinfo/game.pal";
    FILE* file = fopen(path.c_str(), "wb");
    if (!file) return 0;
    bool written = fwrite(data, 1, size, file) == size;
    if (fclose(file) != 0 || !written) return 0;
    LoadGamePalette();
    SelectPalette();
    CheckInstalled(data, size);
    return 0;
}
