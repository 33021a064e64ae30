/*
 * Opens and closes the one game and remembers which drivers are up. OpenGame closes the previous
 * game, loads the new one, then starts video, sound and input, and marks the session open only as
 * its last step. CloseGame does nothing unless that mark is set. It leaves the drivers running;
 * ShutdownDrivers stops them.
 */
#include "drivers/host/session.h"

#include <atomic>
#include <cstdlib>

#include "core/log.h"
#include "core/machine.h"
#include "drivers/host/config.h"
#include "drivers/host/input.h"
#include "drivers/host/input_sdl.h"
#include "drivers/host/main_loop.h"
#include "drivers/host/pacing.h"
#include "drivers/host/settings.h"
#include "drivers/host/video.h"
#include "features/movie.h"
#include "features/state_file.h"
#include "sound/sound_pipeline.h"

using FrontEnd::frontEnd;

namespace {

// The automatic state of "-autosave": an ordinary state file of its own name.
constexpr char kAutoStateName[] = "klq";

struct Session {
    std::string baseDirectory;
    std::string caption;
    GameInfo* game;
    int kind;
    // Read by the emulation thread's loop, cleared by the same thread on quit.
    std::atomic<bool> open{false};
    bool videoUp;
    bool soundUp;
};
Session session;

}  // namespace

void SetSessionBaseDirectory(const std::string& directory) {
    session.baseDirectory = directory;
}

const std::string& SessionBaseDirectory() {
    return session.baseDirectory;
}

bool GameIsOpen() {
    return session.open.load();
}

const char* GameCaption() {
    return session.caption.c_str();
}

bool OpenGame(const char* path) {
    CloseGame();
    SetRegion(ChooseRegion(path));
    GameInfo* game = LoadGame(path);
    if (!game) return false;
    session.game = game;
    session.kind = game->kind;
    session.caption = game->name ? game->name : "";
    ChooseInputKindsForGame(game);
    // The frame period is worked out from the console's frame rate, so this comes after the region
    // is set.
    SetSpeed(1);

    if (!StartVideo(GameCaption())) return false;
    session.videoUp = true;
    session.soundUp = StartSound(game);
    OpenJoysticks();
    SetupInputDevices();

    if (eoptions & kOptionAutoSave) LoadState(nullptr, kAutoStateName);
    // The file name also tells CloseGame that a recording runs: clearing it on failure keeps
    // CloseGame from ending one that never began.
    if (frontEnd.soundRecordFile && !BeginWaveRecording(frontEnd.soundRecordFile)) {
        free(frontEnd.soundRecordFile);
        frontEnd.soundRecordFile = nullptr;
    }
    session.open.store(true);
    return true;
}

void CloseGame() {
    if (!session.open.load()) return;
    // A movie's file is finished while the machine it belongs to still stands.
    StopMovieRecording();
    StopMoviePlayback();
    // The state is taken from the loaded machine, so it has to be saved before UnloadGame.
    if (eoptions & kOptionAutoSave) SaveState(nullptr, kAutoStateName);
    UnloadGame();
    session.game = nullptr;
    session.open.store(false);
    if (frontEnd.soundRecordFile) EndWaveRecording();
    UseConfiguredInputKinds();
}

void ShutdownDrivers() {
    WriteConfiguration(session.baseDirectory);
    CloseJoysticks();
    if (session.videoUp) StopVideo();
    if (session.soundUp) StopSound();
    // Cleared so that a second call does not stop a driver twice.
    session.videoUp = false;
    session.soundUp = false;
}
