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
}

bool DrawPausedPicture(uint8_t* out) {
    if (!pausing.paused || !pausing.havePicture || !gameInfo) return false;
    // Other messages (a reset, a saved state) have their three seconds, then "Paused" returns.
    if (overlay.message.timer <= 0) ShowPaused();
    memcpy(out, pausing.picture, kFrameBytes);
    DrawOverlays(out);
    return true;
}
