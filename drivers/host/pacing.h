// Frame pacing: which frames the core draws, and how long each frame waits for the clock.
#pragma once

#include <cstdint>

// Time in 100-nanosecond units.
using PaceTime = uint64_t;
constexpr PaceTime kPaceUnitsPerMillisecond = 10000;

namespace Pacing {

struct State {
    int speed;            // 1, or the fast-forward multiple
    uint64_t targetRate;  // frames per second in 16.16 fixed point
    PaceTime period;      // one frame at the target rate
    double latePeriod;    // 1.3 periods: a frame this far behind has its picture dropped
    PaceTime lastFrameTime;
    int droppedPictures;  // late pictures dropped in a row, 0..4
    int frameCounter;
};
extern State pacing;

}  // namespace Pacing

// frameRate is the console's in 8.24 fixed point (GetFrameRate); a multiple below 1 counts as 1.
uint64_t TargetRate(int multiple, uint32_t frameRate);
PaceTime FramePeriod(uint64_t targetRate);
// Frames counted between two drawn ones: the larger of the speed and the frame skip plus 1.
int FrameModulus(int speed, int frameSkip);
// Advances the frame counter; the result is the core's skip argument (0: draw this frame).
int NextFrameSkip(int speed, int frameSkip);

void SetSpeed(int multiple);

// The clock and the sleep, so tests can stand in for SDL's.
struct PaceClock {
    PaceTime (*now)();
    void (*sleepMilliseconds)(uint32_t milliseconds);
};

// Waits for the frame's time unless sound was written (samplesWritten > 0) or pacing is off, then
// settles the clock. soundLimited: the frame's samples filled 95% or more of the device's room.
// Returns whether the frame's picture may be shown; a late frame loses it, up to four in a row.
bool WaitForFrame(int samplesWritten, bool soundLimited, bool noThrottle, const PaceClock& clock);
// A picture handed to the screen ends a run of dropped ones.
void PictureHandedOver();
// After a pause: the next frame is timed from `now`, so it is neither rushed nor counted late.
void RestartFrameClock(PaceTime now);
