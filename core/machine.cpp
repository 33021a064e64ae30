/*
 * Owns the loaded game and drives the whole console through its life: load, power-on, reset,
 * frames and unload. InitCore comes first; LoadGame then offers the file to the format loaders,
 * settles the region and powers the machine, after which EmulateFrame is called once per frame.
 * gameInfo is null while no game is loaded, and several entry points use that as their test. Time
 * inside a frame is counted in PPU dots, and CPU and picture advance by turns through RunCpu and
 * RenderScanline.
 */
#include "core/machine.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "boards/mmc5.h"
#include "core/address_space.h"
#include "core/alloc.h"
#include "core/cpu.h"
#include "core/input_ports.h"
#include "core/log.h"
#include "core/palette.h"
#include "core/ppu.h"
#include "core/ppu_render.h"
#include "features/cheats.h"
#include "features/movie.h"
#include "features/overlay.h"
#include "features/state_file.h"
#include "features/state_sections.h"
#include "features/vs_unisystem.h"
#include "media/fds.h"
#include "media/game_path.h"
#include "media/ines.h"
#include "media/memory_file.h"
#include "media/unif.h"
#include "sound/apu.h"
#include "sound/nsf.h"
#include "sound/sound_pipeline.h"

GameInfo* gameInfo;
CoreSettings coreSettings;
uint8_t isPal;
uint32_t cycleTimestamp;
uint64_t cycleTimestampBase;
uint8_t* frameBuffer;
GameEventHookFunction gameEventHook;

namespace {
constexpr GameLoaderEntry kGameLoaders[] = {
    {"iNES", iNesLoad},
    {"UNIF", UnifLoad},
    {"NSF", NsfLoad},
    {"FDS", FdsLoad},
};
}
// The format probes in the order they are offered: iNES, UNIF, NSF, Disk System.
const GameLoaderEntry* gameLoaders = kGameLoaders;
int gameLoaderCount = sizeof kGameLoaders / sizeof kGameLoaders[0];

using Ppu::ppu;

// LoadGame calls this before any loader runs, so a hook left by the last game cannot fire in the
// next one, and what a loader installs stays. gameEventHook is not among those cleared.
void ClearGameHooks() {
    StateRestoreHook = nullptr;
    CpuCycleHook = nullptr;
    CpuCycleHookHorizon = nullptr;
    PpuAddressHook = nullptr;
    ScanlineHook = nullptr;
    ScanlineLateHook = nullptr;
    Mmc5RenderMode = 0;
    ClearExpansionSound();
    vsPaletteIndex = 0;
}

namespace {

constexpr int kFrameBufferBytes = 0x10000;
constexpr int kDotsPerLine = 341;

void FreeGameInfo() {
    free(gameInfo->name);
    free(gameInfo);
    gameInfo = nullptr;
}

// "dir/Some_Game.v2.nes" is shown as "Some Game.v2".
char* NameFromPath(const char* path) {
    const char* fileName = FileNamePart(path);
    // The caller owns this copy; as gameInfo->name it is released with free.
    char* name = static_cast<char*>(AllocOrExit(strlen(fileName) + 1));
    strcpy(name, fileName);
    for (char* c = name; *c; ++c)
        if (*c == '_') *c = ' ';
    if (char* dot = strrchr(name, '.')) *dot = 0;
    return name;
}

// "formats tried: iNES, UNIF", the loaders in the order they were offered the file.
std::string FormatsTried() {
    std::string names;
    for (int i = 0; i < gameLoaderCount; ++i) {
        if (i) names += ", ";
        names += gameLoaders[i].format;
    }
    char line[512];
    snprintf(line, sizeof line, Translate("formats tried: %s"), names.c_str());
    return line;
}

// The user's preference decides only for games that run on either system; a game that names its
// system overrides it. Picture and sound timing are switched together so they stay in step.
void DeriveRegion() {
    isPal = gameInfo->videoSystem == kVideoEither ? (coreSettings.palPreference ? 1 : 0)
                                                  : (gameInfo->videoSystem == kVideoPal ? 1 : 0);
    SetPpuRegion(isPal);
    SetSoundPal(isPal);
}

// Starts just after the last visible line. Returns whether the picture was drawn.
int RunFrame(int skip) {
    ForgetIdleLoops();  // cheats, state loads and the like come between frames
    if (ppu.warmupFrames) {
        // Right after power-on or reset the PPU sits out two whole frames.
        memset(frameBuffer, 0x80, kFrameBytes);
        RunCpu(ppu.linesPerFrame * kDotsPerLine);
        --ppu.warmupFrames;
        return 0;
    }

    RunCpu(kDotsPerLine);  // line 240
    ppu.status |= kStatusVblank;
    ppu.oamAddress = 0;
    ppu.oamLowLatch = 0;
    // The program gets 12 dots in which it can see the vertical blank flag before the interrupt,
    // and the NMI enable bit is tested only after them.
    RunCpu(12);
    if (gameInfo->kind == kGameNsf) {
        // For an NSF the player's own step takes the place of the NMI.
        NsfFrameStep();
        ForgetIdleLoops();
    } else if (Ppu::NmiEnabled())
        TriggerNmi();
    RunCpu(ppu.linesPerFrame * kDotsPerLine - 82534);  // the rest of vertical blank

    ppu.status &= ~(kStatusVblank | kStatusSprite0Hit | kStatusOverflow);
    ppu.scanline = -1;
    RenderScanline();
    PpuRender::render.preparedSpriteCount = 0;
    PpuRender::render.lineHasSprites = false;
    ppu.oddFrame ^= 1;

    int drawn = 0;
    if (gameInfo->kind == kGameNsf) {
        // An NSF draws no scanlines, so the 240 visible lines run in one go: 240 * 341 = 81840,
        // one dot less on odd frames.
        RunCpu(81840 - (ppu.oddFrame ? 1 : 0));
        drawn = skip ? 0 : 1;
    } else if (!skip) {
        ppu.scanline = 0;
        ppu.currentEmphasis = ppu.mask >> 5;
        for (int line = 0; line < 240; ++line) {
            // Each line votes for the emphasis in force as it starts, because a game may change it
            // partway down the picture.
            ++ppu.emphasisLineCounts[ppu.currentEmphasis];
            RenderScanline();
        }
        if (Mmc5RenderMode && Ppu::MaskRenderingEnabled()) Mmc5ClockScanline(240);
        int dominant = 0;
        uint32_t most = 0;
        for (int value = 1; value <= 6; ++value) {
            // Only values 1 to 6 compete, and the strict comparison gives a tie to the lower one:
            // 90 lines each of 2 and 4 select 2. If none of them was used, 0 is passed on.
            if (ppu.emphasisLineCounts[value] > most) {
                most = ppu.emphasisLineCounts[value];
                dominant = value;
            }
            ppu.emphasisLineCounts[value] = 0;
        }
        SetEmphasisPalette(dominant);
        drawn = 1;
    } else {
        ppu.status |= kStatusOverflow;
        // Nothing is rendered on a skipped frame, so the sprite 0 hit is estimated from the
        // sprite's Y byte; sprites appear one line below it. Games that wait for the flag thus
        // still see it. A Y of 239 or more gives no hit.
        int hitLine = ppu.oam[0] + 1;
        if (ScanlineHook) {
            RunCpu(256);
            for (int line = 0; line < 240; ++line) {
                if (Ppu::MaskRenderingEnabled()) ScanlineHook();
                if (line == hitLine && ppu.spritesEnabled) ppu.status |= kStatusSprite0Hit;
                // The hook runs at dot 256 of each line. The first 256 dots ran before the loop,
                // so the last line needs only 85 more: 256 + 239 * 341 + 85 = 81840, exactly 240
                // lines.
                RunCpu(line == 239 ? 85 : kDotsPerLine);
            }
        } else if (hitLine > 239) {
            RunCpu(240 * kDotsPerLine);
        } else {
            RunCpu(hitLine * kDotsPerLine);
            if (ppu.spritesEnabled) ppu.status |= kStatusSprite0Hit;
            // With Y = 20, 21 lines run before the flag and 219 after it, so the frame keeps its
            // length.
            RunCpu((240 - hitLine) * kDotsPerLine);
        }
    }

    if (skip)
        AdvanceOverlays();
    else if (gameInfo->kind == kGameNsf)
        NsfDrawScreen(frameBuffer);
    return drawn;
}

}  // namespace

bool InitCore() {
    if (!InitText()) return false;
    // A repeated call keeps the buffer it already has.
    if (!frameBuffer) {
        frameBuffer = static_cast<uint8_t*>(CheckedAlloc(kFrameBufferBytes));
        if (!frameBuffer) return false;
    }
    memset(frameBuffer, 0x80, kFrameBufferBytes);
    // Everything starts at zero, so only the defaults that differ are set below. The line limits
    // are inclusive: 8 to 231 shows 224 lines, 0 to 239 all 240.
    coreSettings = {};
    coreSettings.soundVolume = 100;
    coreSettings.ntscFirstLine = 8;
    coreSettings.ntscLastLine = 231;
    coreSettings.palFirstLine = 0;
    coreSettings.palLastLine = 239;
    coreSettings.firstLine = coreSettings.ntscFirstLine;
    coreSettings.lastLine = coreSettings.ntscLastLine;
    ppu.linesPerFrame = 262;
    InitPpuTables();
    InitCpu();
    return true;
}

void ShutdownCore() {
    UnloadGame();
    free(frameBuffer);
    frameBuffer = nullptr;
    FreeGameGenieRom();
}

// Returns the new game, which stays owned here until the next unload, or null on failure. The
// previous game is gone in either case.
GameInfo* LoadGame(const char* path) {
    UnloadGame();
    ClearGameHooks();

    gameInfo = static_cast<GameInfo*>(AllocOrExit(sizeof(GameInfo)));
    gameInfo->name = nullptr;
    gameInfo->kind = kGameCartridge;
    gameInfo->videoSystem = kVideoEither;
    // -1 lies outside the device kinds, where 0 already means nothing plugged in.
    gameInfo->port0Device = gameInfo->port1Device = gameInfo->expansionDevice = -1;
    gameInfo->inputHint = 0;

    PrintMessage(Translate("Loading %s...\n\n"), path);
    ChangeLogIndent(1);

    SplitGamePath(path);
    std::string patchPath = ComposePath(kPathIpsPatch, 0, nullptr);
    MemoryFileReport report;
    MemoryFile* file = OpenMemoryFile(path, patchPath.empty() ? nullptr : patchPath.c_str(), "rb", &report);
    // A probe answers -1 for a format that is not its own, which passes the file on, and 1 for
    // success. Any other answer ends the search as a failed load, without the unrecognized format
    // message.
    int result = -1;
    if (!file) {
        PrintError(Translate("Error opening \"%s\"!"), path);
        if (!report.failure.empty()) PrintError("%s", report.failure.c_str());
        result = 0;
    } else {
        for (int i = 0; i < gameLoaderCount && result == -1; ++i) {
            // An earlier probe may have moved the read position.
            MemoryFileSeek(file, 0, 0);
            result = gameLoaders[i].probe(file, path);
        }
        if (result == -1) {
            PrintError("%s", Translate("Unrecognized file format.  Sorry."));
            PrintError("%s",
                       report.unrecognisedHint.empty() ? FormatsTried().c_str() : report.unrecognisedHint.c_str());
        }
        CloseMemoryFile(file);
    }
    if (result != 1) {
        ChangeLogIndent(-1);
        // UnloadGame would not do here: it would save cheats and send kGameClose for a game that
        // never started.
        FreeGameInfo();
        return nullptr;
    }

    DeriveRegion();
    ConfigureSoundPal(isPal);
    // Must come before PowerMachine, which powers the Game Genie.
    if (gameInfo->kind != kGameNsf && coreSettings.gameGenieEnabled) LoadGameGenieRom();
    PowerMachine();
    ScanStateSlots();
    ScanMovieSlots();
    if (gameInfo->kind != kGameNsf) {
        LoadGamePalette();
        LoadCheats();
    }
    SelectPalette();
    ClearMessage();
    ChangeLogIndent(-1);

    // A name set by the loader wins over one made from the path.
    if (!gameInfo->name) gameInfo->name = NameFromPath(path);
    return gameInfo;
}

void UnloadGame() {
    if (!gameInfo) return;
    free(gameInfo->name);
    // FreeGameInfo frees the name again at the end; null makes that harmless.
    gameInfo->name = nullptr;
    if (gameInfo->kind != kGameNsf) SaveCheats(nullptr, false);
    if (gameEventHook) gameEventHook(kGameClose);
    ResetStateFields(nullptr, nullptr);
    EndGameGenie();
    ApuClose();
    FreeGameInfo();
}

// The order matters: the whole address space is emptied first, then RAM, input and the rest
// install their handlers. The game's power hook runs after those, so what it installs replaces
// theirs. The CPU is powered once they are in place, and the cheat hooks are rebuilt last.
void PowerMachine() {
    RecordMovieCommand(kMovieCommandPower);
    if (!gameInfo) return;
    ResetCheatPages();
    AddCheatRam(2, 0x0000, WorkRam());
    PowerGameGenie();
    FillRamPowerOnPattern();
    SetReadHandler(0x0000, 0xFFFF, nullptr);
    SetWriteHandler(0x0000, 0xFFFF, nullptr);
    InstallRamHandlers();
    PowerInput();
    ApuPower();
    PowerPpu();
    if (gameEventHook) gameEventHook(kGamePower);
    if (gameInfo->kind == kGameVsUnisystem) PowerVs();
    cycleTimestampBase = 0;
    PowerCpu();
    RebuildCheatHooks();
}

// Unlike power-on, this neither refills RAM nor clears the address handlers, and the cycle count
// runs on.
void ResetMachine() {
    RecordMovieCommand(kMovieCommandReset);
    if (!gameInfo) return;
    if (gameEventHook) gameEventHook(kGameReset);
    ApuReset();
    ResetPpu();
    ResetCpu();
}

// Needs a loaded game. Input and RAM cheats are applied first so that this frame sees them. A
// skipped frame returns a null picture but still its sound.
EmulatedFrameResult EmulateFrame(int skip) {
    UpdateInput();
    if (GameGenieState() != 1) ApplyRamCheats();
    RunFrame(skip);
    int32_t samples = FlushSound();
    // The base plus cycleTimestamp is the total since power-on. Moving each frame's cycles into
    // the 64-bit base keeps the 32-bit counter small.
    cycleTimestampBase += cycleTimestamp;
    cycleTimestamp = 0;
    return {skip ? nullptr : frameBuffer, SoundOutputBuffer, samples};
}

void SetRegion(int pal) {
    coreSettings.palPreference = pal ? 1 : 0;
    if (!gameInfo) return;
    DeriveRegion();
    SelectPalette();
}

void SetRenderedLines(int ntscFirst, int ntscLast, int palFirst, int palLast) {
    coreSettings.ntscFirstLine = ntscFirst;
    coreSettings.ntscLastLine = ntscLast;
    coreSettings.palFirstLine = palFirst;
    coreSettings.palLastLine = palLast;
    // Both pairs are remembered, but only the one for the current region takes effect now.
    coreSettings.firstLine = isPal ? palFirst : ntscFirst;
    coreSettings.lastLine = isPal ? palLast : ntscLast;
}

RenderedLines GetRenderedLines() {
    return {coreSettings.firstLine, coreSettings.lastLine, isPal != 0};
}

void SetGameGenieEnabled(int flag) {
    // Read when a game is loaded, so a change does not fetch the ROM for the game already running.
    coreSettings.gameGenieEnabled = flag ? 1 : 0;
}
void SetSnapshotNaming(int flag) {
    coreSettings.snapshotNamesWithGame = flag;
}

uint32_t GetFrameRate() {
    // Frames per second scaled by 2 to the 24th: 838977920 / 16777216 is about 50.007, and
    // 1008307711 / 16777216 about 60.100.
    return isPal ? 838977920u : 1008307711u;
}
