// What both music-file fuzz targets do with an input: put the format's signature in front,
// offer it to the NSF probe and, when it loads, power the player, play a few frames with the pads pressed as the input
// says, draw the song screen and close the file.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/address_space.h"
#include "core/input_ports.h"
#include "core/machine.h"
#include "media/memory_file.h"
#include "sound/nsf.h"

namespace nsf_fuzz {

inline void Initialize() {
    if (!freopen("/dev/null", "w", stdout)) abort();
    if (!InitCore()) abort();
}

// The record must agree with itself whatever the file said.
inline void CheckRecord() {
    const Nsf::Info& info = Nsf::info;
    size_t songs = static_cast<size_t>(info.totalSongs);
    if (info.totalSongs < 1 || info.startingSong < 0 || info.startingSong >= info.totalSongs) abort();
    if (info.songTitles.size() != songs || info.songTimes.size() != songs || info.fadeTimes.size() != songs) abort();
    if (!info.pages || info.pageCount == 0 || (info.pageCount & info.pageMask) != 0) abort();
    if (info.expansion & (info.expansion - 1)) abort();  // one chip at most
}

inline void Run(const char* signature, size_t signatureSize, const uint8_t* data, size_t size, int frames) {
    gameInfo = static_cast<GameInfo*>(calloc(1, sizeof(GameInfo)));
    gameInfo->videoSystem = kVideoEither;
    gameInfo->port0Device = gameInfo->port1Device = gameInfo->expansionDevice = -1;
    // A buffer of its own, exactly as long as the file, as the memory-file layer gives.
    size_t fileSize = signatureSize + size;
    uint8_t* bytes = static_cast<uint8_t*>(malloc(fileSize));
    memcpy(bytes, signature, signatureSize);
    if (size) memcpy(bytes + signatureSize, data, size);
    MemoryFile file{bytes, fileSize, 0};
    int result = NsfLoad(&file, "fuzz.nsf");
    free(bytes);
    if (result != 1) {
        free(gameInfo->name);
        free(gameInfo);
        gameInfo = nullptr;
        return;
    }
    CheckRecord();
    PowerMachine();
    uint32_t pads = 0;
    SetPortDevice(0, kPortGamepad, &pads, 0);
    for (int frame = 0; frame < frames; ++frame) {
        pads = size ? data[(frame * 7) % size] : 0;
        EmulateFrame(0);
    }
    // The song screen for every song the pads can reach.
    for (int song = 0; song < Nsf::info.totalSongs; song += 1 + Nsf::info.totalSongs / 8) {
        NsfSetStartingSong(song);
        NsfDrawScreen(frameBuffer);
    }
    UnloadGame();
}

}  // namespace nsf_fuzz
