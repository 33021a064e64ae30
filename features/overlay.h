// On-screen text and the overlays drawn into the picture: the message line, the text renderer, the
// order of the overlays, and PNG snapshots of the picture.
#pragma once

#include <cstdint>
#include <string>

namespace Overlay {

constexpr int kMessageBytes = 80;    // 79 bytes of text and the terminating NUL
constexpr int kMessageFrames = 180;  // three seconds
constexpr int kMaxCodePoints = 256;  // of a text, the rest is ignored

struct MessageBuffer {
    char text[kMessageBytes];
    int timer;  // frames left to show it
};

struct State {
    MessageBuffer message;
    int snapshotCounter;  // where the search for a free snapshot number starts
};
extern State overlay;

}  // namespace Overlay

// Builds the fonts; from InitCore.
bool InitText();

// Formats (positional arguments allowed; longer results are cut to 79 bytes) and shows the text
// from the next drawn picture on, for 180 frames.
void DisplayMessage(const char* format, ...) __attribute__((format(printf, 1, 2)));
void ClearMessage();

// Decodes UTF-8 into at most `capacity` code points and returns their count. Decoding stops at the
// first ill-formed or cut-short sequence; surrogates and values above U+10FFFF become U+FFFD.
int DecodeUtf8(const char* text, uint32_t* codePoints, int capacity);

// Draws the text's 13 rows into rows 256 bytes apart: set glyph pixels take the colour, clear ones
// leave the picture alone. Characters that would go past `width` pixels are dropped; with `centred`
// the text moves right by half the room left. Returns the width of what was kept.
int DrawText(uint8_t* destination, int width, const char* text, uint8_t colour, bool centred);

// The width in pixels of the whole text.
int MeasureText(const char* text);
// Draws the text from row `top`, 8 pixels in from either side, one line every 16 rows: '\n' starts
// a new line and words wrap; a word longer than a line goes on over the next. Lines below the
// picture are left out. Returns the number of lines.
int DrawTextBlock(uint8_t* picture, int top, const std::string& text, uint8_t colour);

// Every picture that will be shown: selectors, the message line, the device overlays.
void DrawOverlays(uint8_t* picture);
// Every frame whose picture is not drawn, so that timers still run.
void AdvanceOverlays();

// Writes the drawn lines of the picture to the next free "snaps" file as an indexed PNG.
void TakeSnapshot();
