// Pausing the emulation thread: the pause key stops the frames (and with them the sound), the
// frame-advance key lets exactly one frame run while paused, and the last picture stays on the
// screen with the overlays drawn afresh and "Paused" on the message line.
#pragma once

#include <cstdint>

#include "core/machine.h"

namespace Pausing {

struct State {
    bool paused;
    bool advancePending;  // one frame runs on the next pass, then the pause holds again
    bool havePicture;
    uint8_t picture[kFrameBytes];  // the last drawn frame as the core made it, without overlays
    bool haveShown;
    uint8_t shown[kFrameBytes];    // what the paused passes last gave to the screen
    uint8_t drawing[kFrameBytes];  // the next one, compared with it
};
extern State pausing;

}  // namespace Pausing

// Running again, nothing kept: at start and for a new game.
void ResetPause();
// The pause key: pauses or resumes; pausing shows "Paused".
void TogglePause();
// The frame-advance key: while paused, one more frame runs; while running it does nothing.
void RequestFrameAdvance();
bool EmulationPaused();

// What one pass of the emulation thread calls besides the core.
struct EmulationSteps {
    // Sound, pacing, the input poll, overlays and hand-over of one emulated frame.
    void (*paceFrame)(uint8_t* picture, const float* samples, int32_t count);
    // A pass while paused: waits a while, polls the keys, shows the paused picture.
    void (*waitWhilePaused)();
};

// One pass: a frame (every frame while running, one per advance request while paused), or the
// paused wait. An advanced frame is always drawn. Returns whether a frame was emulated.
bool RunEmulationPass(const EmulationSteps& steps, int frameSkip);

// Every drawn frame, before its overlays: the picture to show again while paused.
void KeepPicture(const uint8_t* picture);
// Once a paused pass: the kept picture with the overlays drawn afresh, "Paused" on the message
// line whenever no other message shows. Null when it looks as it did the last time (the screen
// already shows it), while running, or with nothing kept.
const uint8_t* NextPausedPicture();
