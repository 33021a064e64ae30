/*
 * Keeps emulated frames in step with a clock handed in by the caller. SetSpeed turns the speed
 * multiple and the console's frame rate into a frame period; WaitForFrame waits that period out
 * and moves the last-frame time on for the next call. The functions share one state, so SetSpeed
 * has to run before the first wait.
 */
#include "drivers/host/pacing.h"

#include "core/machine.h"

namespace Pacing {
State pacing;
}

using Pacing::pacing;

namespace {

constexpr uint64_t kUnitsPerSecond = 10'000'000;
constexpr int kMostDroppedPictures = 4;

}  // namespace

uint64_t TargetRate(int multiple, uint32_t frameRate) {
    if (multiple < 1) multiple = 1;
    return (static_cast<uint64_t>(multiple) * frameRate) >> 8;
}

PaceTime FramePeriod(uint64_t targetRate) {
    // At 60 frames per second the rate is 60 * 65536 = 3932160, which gives 166666 units, about
    // 16.7 ms.
    return targetRate ? kUnitsPerSecond * 65536 / targetRate : 0;
}

int FrameModulus(int speed, int frameSkip) {
    int skipModulus = frameSkip + 1;
    int modulus = speed > skipModulus ? speed : skipModulus;
    return modulus < 1 ? 1 : modulus;
}

int NextFrameSkip(int speed, int frameSkip) {
    pacing.frameCounter = (pacing.frameCounter + 1) % FrameModulus(speed, frameSkip);
    return pacing.frameCounter;
}

void SetSpeed(int multiple) {
    pacing.speed = multiple < 1 ? 1 : multiple;
    pacing.targetRate = TargetRate(pacing.speed, GetFrameRate());
    pacing.period = FramePeriod(pacing.targetRate);
    pacing.latePeriod = pacing.targetRate ? 1.3 * kUnitsPerSecond * 65536 / pacing.targetRate : 0;
}

bool WaitForFrame(int samplesWritten, bool soundLimited, bool noThrottle, const PaceClock& clock) {
    PaceTime now;
    PaceTime elapsed;
    for (;;) {
        now = clock.now();
        elapsed = now - pacing.lastFrameTime;  // unsigned: a last-frame time ahead of now is huge
        if (elapsed >= pacing.period || samplesWritten > 0 || noThrottle) break;
        // The division drops the remainder: with less than a millisecond left this sleeps 0 and
        // the loop polls the clock.
        clock.sleepMilliseconds(static_cast<uint32_t>((pacing.period - elapsed) / kPaceUnitsPerMillisecond));
    }
    if (soundLimited) {
        pacing.lastFrameTime = now;
        return true;
    }
    if (static_cast<double>(elapsed) >= pacing.latePeriod) {
        bool keep = true;
        // When frames keep coming late, four pictures are dropped and the fifth is shown, so the
        // screen still moves.
        if (pacing.droppedPictures < kMostDroppedPictures) {
            keep = false;
            ++pacing.droppedPictures;
        } else {
            pacing.droppedPictures = 0;
        }
        if (samplesWritten == 0) pacing.lastFrameTime = now;
        return keep;
    }
    // Adding a period instead of taking now makes the next wait shorter by any small delay.
    pacing.lastFrameTime += pacing.period;
    return true;
}

void PictureHandedOver() {
    pacing.droppedPictures = 0;
}

void RestartFrameClock(PaceTime now) {
    pacing.lastFrameTime = now;
}
