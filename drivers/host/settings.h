// The front end's settings: what options and the configuration file set, and their hand-over to
// the core.
#pragma once

#include <cstdint>

// Bits of eoptions.
enum OptionBit : int {
    kOptionNoSpriteLimit = 0x1,      // 64 sprites a line instead of 8
    kOptionClipSides = 0x8,          // blank the leftmost and rightmost 8 columns
    kOptionSnapshotGameName = 0x10,  // snapshots named after the game
    kOptionNoFourPlayer = 0x20,      // no four-player adapter on the pad ports
    kOptionNoThrottle = 0x40,        // no pacing by the clock
    kOptionGameGenie = 0x80,
    kOptionPal = 0x100,
    kOptionAutoSave = 0x800,  // a state saved on close, loaded on open
};

struct Settings {
    int special;    // scaler kind in a window
    int specialfs;  // scaler kind in full screen
    int ffspeed;    // fast-forward multiple, 1..10
    int fnscan;     // region from "(U)", "(J)" or "(E)" in the file name
};
extern Settings settings;
extern int eoptions;

namespace FrontEnd {

enum Region : int { kNtsc = 0, kPal = 1 };

struct State {
    int soundRate;  // Hz, when the game asks for none
    int soundQuality;
    int soundOn;
    int soundVolume;  // percent
    int soundBufferMs;
    char* customPalette;  // malloc'd file name, or null
    int ntscColour;
    int ntscTint, ntscHue;
    int32_t firstLines[2];  // drawn scanlines, [kNtsc] and [kPal]
    int32_t lastLines[2];
    int stretchX, stretchY;  // with OpenGL, fill the window's width or height
    int openGl;
    int openGlFilter;  // bilinear texture filtering
    int doubleBuffer;
    double xScale, yScale;  // in a window
    double xScaleFull, yScaleFull;
    int bitsPerPixel;  // full screen
    int effects, effectsFull;
    int fullscreen;
    int fullscreenWidth, fullscreenHeight;
    int frameSkip;          // option only
    char* soundRecordFile;  // option only: malloc'd WAV file name, or null
};
extern State frontEnd;

}  // namespace FrontEnd

// The defaults of every setting; strings held are freed. Tint and hue come from the palette unit.
void ResetSettings();
// Clamps the settings and hands the core the region, Game Genie, sprite limit, snapshot naming
// and drawn lines.
void ApplySettings();
// The drawn line range as the core gets it: a first line outside 0..239 becomes 0, a last line
// before the first or past 239 becomes 239.
void ClampDrawnLines(int32_t* first, int32_t* last);
// The region for a game file: its name decides when "Settings.fnscan" is set, else the -pal bit.
int ChooseRegion(const char* path);
