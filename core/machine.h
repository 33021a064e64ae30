// The machine as the front end sees it: the loaded game, core settings, the lifecycle and the frame.
#pragma once

#include <cstdint>

struct MemoryFile;

enum GameKind : int { kGameCartridge = 0, kGameVsUnisystem = 1, kGameDiskSystem = 2, kGameNsf = 3 };
enum VideoSystem : int { kVideoNtsc = 0, kVideoPal = 1, kVideoEither = 2 };

struct GameInfo {
    char* name;  // owned, malloc'd; null until a loader or the file name sets it
    int kind;
    int videoSystem;
    int port0Device, port1Device;  // preferred controller per port, -1 for none
    int expansionDevice;           // preferred Famicom expansion device, -1 for none
    int inputHint;                 // 1: the board reads typed keyboard input
    uint8_t md5[16];
    int soundRate;      // 0: the configured rate applies
    int soundChannels;  // 0: the configured count applies
};

struct CoreSettings {
    int palPreference;
    int soundVolume;
    int gameGenieEnabled;
    int firstLine, lastLine;  // in force for the current region
    int ntscFirstLine, palFirstLine;
    int ntscLastLine, palLastLine;
    int snapshotNamesWithGame;
    int soundRate, soundQuality, soundLowpass;
};

enum GameEvent : int { kGameReset = 1, kGamePower = 2, kGameClose = 3 };

extern GameInfo* gameInfo;  // null while no game is loaded
extern CoreSettings coreSettings;
extern uint8_t isPal;

extern uint32_t cycleTimestamp;      // CPU cycles since the frame began
extern uint64_t cycleTimestampBase;  // CPU cycles of all completed frames since power-on

// 65536 bytes; the first 61440 are the EmulatedFrame: 240 rows of 256 colour indices.
extern uint8_t* frameBuffer;
constexpr int kFrameWidth = 256;
constexpr int kFrameHeight = 240;
constexpr int kFrameBytes = kFrameWidth * kFrameHeight;

using GameEventHookFunction = void (*)(int event);
extern GameEventHookFunction gameEventHook;

// A format probe: -1 not this format, 0 this format but failed (reason printed), 1 loaded.
using GameLoader = int (*)(MemoryFile* file, const char* path);
struct GameLoaderEntry {
    const char* format;
    GameLoader probe;
};
// The probes offered in order by LoadGame; tests may point this elsewhere.
extern const GameLoaderEntry* gameLoaders;
extern int gameLoaderCount;

bool InitCore();
void ShutdownCore();
GameInfo* LoadGame(const char* path);
void UnloadGame();
void ResetMachine();
void PowerMachine();
// The per-game hooks a board or loader installs, cleared before every load.
void ClearGameHooks();

struct EmulatedFrameResult {
    uint8_t* picture;    // null for a skipped frame
    const float* sound;  // samples in [0, 1]
    int32_t soundCount;
};
EmulatedFrameResult EmulateFrame(int skip);

void SetRegion(int pal);
void SetRenderedLines(int ntscFirst, int ntscLast, int palFirst, int palLast);
struct RenderedLines {
    int firstLine, lastLine;
    bool pal;
};
RenderedLines GetRenderedLines();
void SetGameGenieEnabled(int flag);
void SetSnapshotNaming(int flag);

// Frames per second as unsigned 8.24 fixed point.
uint32_t GetFrameRate();
