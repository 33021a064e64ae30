// Plays arbitrary movie files on a small cartridge of our own for a few frames. The first input
// byte chooses the file: bit 0 clear, a state of the running game followed by the remaining bytes
// as events; bit 0 set, the remaining bytes are the whole file. Bits 1-7 are what the player
// holds on pads 1-4 meanwhile, which the movie overrides.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "core/input_ports.h"
#include "core/machine.h"
#include "features/movie.h"
#include "features/state_file.h"
#include "media/game_path.h"

namespace {

constexpr int kFrames = 3;        // whole frames, the movie driving the game
constexpr int kInputFrames = 60;  // then only the per-frame input hand-over, to play out delays
constexpr size_t kPrgBytes = 0x4000;
constexpr size_t kChrBytes = 0x2000;

// Strobes the pads, shifts pad 1 into $00 and shows it through PPUMASK and PPUDATA, forever.
const uint8_t kProgram[] = {
    0x78,              // sei
    0xA2, 0xFF,        // ldx #$FF
    0x9A,              // txs
    0xA9, 0x01,        // loop: lda #1
    0x8D, 0x16, 0x40,  // sta $4016
    0xA9, 0x00,        // lda #0
    0x8D, 0x16, 0x40,  // sta $4016
    0xA0, 0x08,        // ldy #8
    0xAD, 0x16, 0x40,  // bits: lda $4016
    0x4A,              // lsr a
    0x26, 0x00,        // rol $00
    0x88,              // dey
    0xD0, 0xF7,        // bne bits
    0xA5, 0x00,        // lda $00
    0x8D, 0x01, 0x20,  // sta $2001
    0x8D, 0x07, 0x20,  // sta $2007
    0x4C, 0x04, 0x80,  // jmp loop
    0x40,              // nmi, irq: rti
};
constexpr uint16_t kReturnAddress = 0x8000 + sizeof kProgram - 1;

struct Harness {
    std::string directory;
    std::string moviePath;
    std::vector<uint8_t> state;  // the game a few frames in, as a movie begins
    uint32_t livePads = 0;
};
Harness harness;

std::vector<uint8_t> CartridgeImage() {
    std::vector<uint8_t> image = {'N', 'E', 'S', 0x1A, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    std::vector<uint8_t> prg(kPrgBytes, 0xEA);
    for (size_t i = 0; i < sizeof kProgram; ++i) prg[i] = kProgram[i];
    const uint16_t vectors[3] = {kReturnAddress, 0x8000, kReturnAddress};
    for (int i = 0; i < 3; ++i) {
        prg[0x3FFA + 2 * i] = static_cast<uint8_t>(vectors[i]);
        prg[0x3FFB + 2 * i] = static_cast<uint8_t>(vectors[i] >> 8);
    }
    image.insert(image.end(), prg.begin(), prg.end());
    for (size_t i = 0; i < kChrBytes; ++i) image.push_back(static_cast<uint8_t>(i * 7 + (i >> 4)));
    return image;
}

bool WriteFile(const std::string& path, const uint8_t* data, size_t size) {
    FILE* file = fopen(path.c_str(), "wb");
    if (!file) return false;
    bool ok = fwrite(data, 1, size, file) == size;
    return fclose(file) == 0 && ok;
}

void RemoveFiles() {
    unlink(harness.moviePath.c_str());
    unlink((harness.directory + "/game.nes").c_str());
    rmdir(harness.directory.c_str());
}

bool Prepare() {
    char pattern[] = "/tmp/fuzz_movie-XXXXXX";
    if (!mkdtemp(pattern)) return false;
    harness.directory = pattern;
    atexit(RemoveFiles);
    harness.moviePath = harness.directory + "/input.klm";
    if (!InitCore()) return false;
    SetBaseDirectory(harness.directory.c_str());
    std::vector<uint8_t> image = CartridgeImage();
    std::string romPath = harness.directory + "/game.nes";
    if (!WriteFile(romPath, image.data(), image.size())) return false;
    if (!LoadGame(romPath.c_str())) return false;
    SetPortDevice(0, kPortGamepad, &harness.livePads, 0);
    SetPortDevice(1, kPortGamepad, &harness.livePads, 0);
    for (int frame = 0; frame < 3; ++frame) EmulateFrame(0);

    FILE* file = tmpfile();
    if (!file || !SaveStateFile(file)) return false;
    long size = ftell(file);
    rewind(file);
    harness.state.resize(size > 0 ? static_cast<size_t>(size) : 0);
    bool read = fread(harness.state.data(), 1, harness.state.size(), file) == harness.state.size();
    fclose(file);
    return read && !harness.state.empty();
}

// Every input starts from the same machine.
void RestoreMachine() {
    FILE* file = fmemopen(harness.state.data(), harness.state.size(), "rb");
    if (!file || !LoadStateFile(file)) __builtin_trap();
    fclose(file);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = Prepare();
    if (!ready) __builtin_trap();
    if (size < 1) return 0;
    RestoreMachine();

    bool wholeFile = data[0] & 1;
    harness.livePads = (data[0] >> 1) * 0x01010101u;
    std::vector<uint8_t> movie;
    if (!wholeFile) movie = harness.state;
    movie.insert(movie.end(), data + 1, data + size);
    if (!WriteFile(harness.moviePath, movie.data(), movie.size())) return 0;

    if (!StartMoviePlayback(harness.moviePath.c_str())) {
        if (MovieMode != 0) __builtin_trap();
        if (!wholeFile) __builtin_trap();  // a state of this very game always loads
        return 0;
    }
    if (MovieMode >= 0) __builtin_trap();
    for (int frame = 0; frame < kFrames && MovieMode < 0; ++frame) EmulateFrame(frame & 1);
    for (int frame = 0; frame < kInputFrames && MovieMode < 0; ++frame) UpdateInput();
    StopMoviePlayback();
    if (MovieMode != 0 || MoviePlaying()) __builtin_trap();
    return 0;
}
