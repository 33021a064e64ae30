#include "drivers/host/pause.h"

#include <cstring>

#include "core/log.h"
#include "drivers/host/pacing.h"
#include "features/overlay.h"

namespace Pausing {
State pausing;
}

using Overlay::overlay;
using Pausing::pausing;

namespace {

const char* PausedText() {
    return Translate("Paused");
}

void ShowPaused() {
    DisplayMessage("%s", PausedText());
}

bool ShowingPaused() {
    return overlay.message.timer > 0 && strcmp(overlay.message.text, PausedText()) == 0;
}

}  // namespace

void ResetPause() {
    pausing.paused = false;
    pausing.advancePending = false;
    pausing.havePicture = false;
    pausing.haveShown = false;
}

void TogglePause() {
    pausing.paused = !pausing.paused;
    pausing.advancePending = false;
    if (pausing.paused)
        ShowPaused();
    else if (ShowingPaused())
        ClearMessage();
}

void RequestFrameAdvance() {
    if (pausing.paused) pausing.advancePending = true;
}

bool EmulationPaused() {
    return pausing.paused;
}

bool RunEmulationPass(const EmulationSteps& steps, int frameSkip) {
    if (pausing.paused && !pausing.advancePending) {
        steps.waitWhilePaused();
        return false;
    }
    bool advancing = pausing.paused;
    pausing.advancePending = false;
    // The frame counter stands still while advancing, so the skip pattern resumes where it was.
    int skip = advancing ? 0 : NextFrameSkip(Pacing::pacing.speed, frameSkip);
    EmulatedFrameResult frame = EmulateFrame(skip);
    steps.paceFrame(frame.picture, frame.sound, frame.soundCount);
    return true;
}

void KeepPicture(const uint8_t* picture) {
    if (!picture) return;
    memcpy(pausing.picture, picture, kFrameBytes);
    pausing.havePicture = true;
    pausing.haveShown = false;  // the frame's own picture went to the screen since
}

const uint8_t* NextPausedPicture() {
    if (!pausing.paused || !pausing.havePicture || !gameInfo) return nullptr;
    // Other messages (a reset, a saved state) have their three seconds, then "Paused" returns.
    if (overlay.message.timer <= 0) ShowPaused();
    memcpy(pausing.drawing, pausing.picture, kFrameBytes);
    DrawOverlays(pausing.drawing);
    // Presenting costs the main thread a conversion and a scaling: only changes are worth it.
    if (pausing.haveShown && memcmp(pausing.drawing, pausing.shown, kFrameBytes) == 0) return nullptr;
    memcpy(pausing.shown, pausing.drawing, kFrameBytes);
    pausing.haveShown = true;
    return pausing.shown;
}
