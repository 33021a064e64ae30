/*
 * Keeps the option state in globals and hands it to the core. ResetSettings gives the globals
 * their defaults, so it has to run before options change them; ApplySettings then brings values
 * into range before passing them on. ChooseRegion only reads the state, to answer for one file
 * path.
 */
#include "drivers/host/settings.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "core/machine.h"
#include "core/palette.h"
#include "core/ppu_render.h"

Settings settings;
int eoptions;

namespace FrontEnd {
State frontEnd;
}

using FrontEnd::frontEnd;

namespace {

constexpr int kLastVisibleLine = 239;

}  // namespace

void ClampDrawnLines(int32_t* first, int32_t* last) {
    // A negative first line would start the picture before the frame buffer.
    if (*first < 0 || *first > kLastVisibleLine) *first = 0;
    // A last line before the first leaves no picture: draw to the bottom. The first line is
    // clamped before it is compared, so {250, 231} draws 0..231.
    if (*last < *first || *last > kLastVisibleLine) *last = kLastVisibleLine;
}

void ResetSettings() {
    // The names are freed before the assignment below clears their pointers, or they would leak.
    // On a first call both are null from static initialisation, which free accepts.
    free(frontEnd.customPalette);
    free(frontEnd.soundRecordFile);
    NtscColour ntsc = GetNtscColour();
    // Fields not set below, such as fullscreen and the effects, stay at this zero.
    frontEnd = {};
    frontEnd.soundRate = 48000;
    frontEnd.soundQuality = 0;
    frontEnd.soundOn = 1;
    frontEnd.soundVolume = 100;
    frontEnd.soundBufferMs = 52;
    frontEnd.ntscColour = 0;
    frontEnd.ntscTint = ntsc.tint;
    frontEnd.ntscHue = ntsc.hue;
    frontEnd.firstLines[FrontEnd::kNtsc] = 8;
    frontEnd.firstLines[FrontEnd::kPal] = 0;
    frontEnd.lastLines[FrontEnd::kNtsc] = 231;
    frontEnd.lastLines[FrontEnd::kPal] = 239;
    frontEnd.openGl = 1;
    frontEnd.openGlFilter = 1;
    frontEnd.doubleBuffer = 1;
    frontEnd.xScale = 2.5;
    frontEnd.yScale = 2.0;
    frontEnd.xScaleFull = 2.5;
    frontEnd.yScaleFull = 2.0;
    frontEnd.bitsPerPixel = 8;
    frontEnd.fullscreenWidth = 640;
    frontEnd.fullscreenHeight = 480;
    eoptions = 0;
    settings = {};
    settings.ffspeed = 4;
    settings.fnscan = 1;
}

void ApplySettings() {
    // The clamped value is written back, so later readers of the global see it too: 0 becomes 1
    // and 25 becomes 10.
    if (settings.ffspeed < 1) settings.ffspeed = 1;
    if (settings.ffspeed > 10) settings.ffspeed = 10;
    SetRegion((eoptions & kOptionPal) ? 1 : 0);
    SetGameGenieEnabled((eoptions & kOptionGameGenie) ? 1 : 0);
    SetSpriteLimit((eoptions & kOptionNoSpriteLimit) != 0);
    SetSnapshotNaming((eoptions & kOptionSnapshotGameName) ? 1 : 0);
    for (int region : {FrontEnd::kNtsc, FrontEnd::kPal})
        ClampDrawnLines(&frontEnd.firstLines[region], &frontEnd.lastLines[region]);
    SetRenderedLines(frontEnd.firstLines[FrontEnd::kNtsc], frontEnd.lastLines[FrontEnd::kNtsc],
                     frontEnd.firstLines[FrontEnd::kPal], frontEnd.lastLines[FrontEnd::kPal]);
}

int ChooseRegion(const char* path) {
    // The marks for NTSC are tested first, so a name with both "(U)" and "(E)" counts as NTSC. A
    // null path or a name without a mark falls through to the option bit.
    if (settings.fnscan && path) {
        if (strstr(path, "(U)") || strstr(path, "(J)")) return FrontEnd::kNtsc;
        if (strstr(path, "(E)")) return FrontEnd::kPal;
    }
    return (eoptions & kOptionPal) ? FrontEnd::kPal : FrontEnd::kNtsc;
}
