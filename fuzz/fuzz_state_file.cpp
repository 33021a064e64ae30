// Save states from arbitrary bytes, with an MMC3 game loaded. A load either fails and leaves every
// saved field as it was, or succeeds, after which the game must run a drawn frame from it.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/cpu.h"
#include "core/input_ports.h"
#include "core/machine.h"
#include "core/ppu.h"
#include "features/state_file.h"
#include "features/state_sections.h"
#include "media/game_path.h"
#include "sound/apu.h"

namespace {

// iNES mapper 4, 32 KiB PRG, 8 KiB CHR. The fixed last bank turns on NMI, rendering and the
// scanline IRQ, then idles; both interrupt handlers return at once.
std::vector<uint8_t> GameImage() {
    std::vector<uint8_t> image = {'N', 'E', 'S', 0x1A, 2, 1, 0x40, 0};
    image.resize(16, 0);
    std::vector<uint8_t> prg(0x8000, 0xEA);
    const uint8_t kProgram[] = {
        0xA9, 0x80, 0x8D, 0x00, 0x20,        // LDA #$80, STA $2000
        0xA9, 0x1E, 0x8D, 0x01, 0x20,        // LDA #$1E, STA $2001
        0xA9, 0x20, 0x8D, 0x00, 0xC0,        // LDA #$20, STA $C000 (IRQ latch)
        0x8D, 0x01, 0xC0, 0x8D, 0x01, 0xE0,  // STA $C001, STA $E001
        0x58,                                // CLI
        0x4C, 0x16, 0xE0,                    // JMP $E016
    };
    memcpy(&prg[0x6000], kProgram, sizeof kProgram);
    prg[0x7000] = 0x8D, prg[0x7001] = 0x00, prg[0x7002] = 0xE0;  // IRQ: STA $E000 (acknowledge)
    prg[0x7003] = 0x40;                                          // RTI
    prg[0x7FFA] = 0x03, prg[0x7FFB] = 0xF0;                      // NMI: RTI at $F003
    prg[0x7FFC] = 0x00, prg[0x7FFD] = 0xE0;                      // reset at $E000
    prg[0x7FFE] = 0x00, prg[0x7FFF] = 0xF0;                      // IRQ at $F000
    image.insert(image.end(), prg.begin(), prg.end());
    for (int i = 0; i < 0x2000; ++i) image.push_back(static_cast<uint8_t>(i * 13));
    return image;
}

void AppendFieldBytes(const StateField* list, std::vector<uint8_t>& out) {
    for (const StateField* field = list; field->data; ++field) {
        if (field->size == kStateNestedList) {
            AppendFieldBytes(static_cast<const StateField*>(field->data), out);
            continue;
        }
        const auto* data = static_cast<const uint8_t*>(field->data);
        out.insert(out.end(), data, data + (field->size & ~kStateMultiByte));
    }
}

std::vector<uint8_t> SavedFields() {
    std::vector<uint8_t> bytes;
    const StateField* lists[] = {cpuRegisterFields, cpuTimingFields, ppuStateFields,
                                 inputStateFields,  apuStateFields,  GameStateFields()};
    for (const StateField* list : lists) AppendFieldBytes(list, bytes);
    return bytes;
}

bool LoadFromMemory(const uint8_t* data, size_t size) {
    FILE* file = fmemopen(const_cast<uint8_t*>(data), size, "rb");
    if (!file) return false;
    bool loaded = LoadStateFile(file);
    fclose(file);
    return loaded;
}

std::vector<uint8_t> baseline;

bool Setup() {
    if (!InitCore()) return false;
    char directory[] = "/tmp/kestalune-fuzz-state-XXXXXX";
    if (!mkdtemp(directory)) return false;
    SetBaseDirectory(directory);
    std::string path = std::string(directory) + "/game.nes";
    std::vector<uint8_t> image = GameImage();
    FILE* file = fopen(path.c_str(), "wb");
    if (!file) return false;
    bool written = fwrite(image.data(), 1, image.size(), file) == image.size();
    written = fclose(file) == 0 && written;
    if (!written || !LoadGame(path.c_str())) return false;
    unlink(path.c_str());
    rmdir(directory);
    for (int i = 0; i < 4; ++i) EmulateFrame(0);

    char* buffer = nullptr;
    size_t size = 0;
    FILE* stream = open_memstream(&buffer, &size);
    if (!stream) return false;
    bool saved = SaveStateFile(stream);
    saved = fclose(stream) == 0 && saved;
    if (saved) baseline.assign(buffer, buffer + size);
    free(buffer);
    return saved;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = Setup();
    if (!ready) abort();
    // Every input starts from the same machine.
    if (!LoadFromMemory(baseline.data(), baseline.size())) abort();
    if (size == 0) return 0;

    std::vector<uint8_t> before = SavedFields();
    if (LoadFromMemory(data, size)) {
        EmulateFrame(0);
    } else if (SavedFields() != before) {
        abort();  // a failed load changed the machine
    }
    return 0;
}
