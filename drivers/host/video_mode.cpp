/*
 * Turns the video settings into one concrete mode or an error text, without touching SDL.
 * VideoRequestFromSettings gathers the globals into a request, and ComputeVideoMode works from
 * that request alone, so a mode can be tried without opening a screen. Callers have to look at the
 * error first: when it is set, width and height stay 0.
 */
#include "drivers/host/video_mode.h"

#include "drivers/common/blitter.h"
#include "drivers/host/settings.h"

using FrontEnd::frontEnd;

namespace {

constexpr double kSmallestScale = 0.01;
// No host mode is this wide or tall; a scale that asks for more is as out of bounds as a tiny one.
constexpr double kLargestSide = 16384;

// Also false for a NaN from a garbled option.
bool ScaleFits(double scale, int pixels) {
    // The limit is inclusive: for 256 pixels a scale of 64 gives 16384 and fits, while 65 does
    // not.
    return scale > kSmallestScale && scale * pixels <= kLargestSide;
}

}  // namespace

VideoMode ComputeVideoMode(const VideoRequest& request) {
    VideoMode mode{};
    int kind = NormaliseScalerKind(request.fullscreen ? request.scalerFullscreen : request.scalerWindow);
    mode.scaler = kind;
    // A scaler works in software, so choosing one turns OpenGL off even when it was requested and
    // is available.
    mode.openGl = request.openGl && request.openGlAvailable && kind == kScalerNone;
    if (request.fullscreen) {
        mode.depth = mode.openGl ? 0 : request.fullscreenDepth;
        mode.xScale = request.xScaleFull;
        mode.yScale = request.yScaleFull;
        mode.effects = request.effectsFullscreen;
    } else {
        mode.depth = 0;
        mode.xScale = request.xScale;
        mode.yScale = request.yScale;
        mode.effects = request.effectsWindow;
    }
    // A scaler dictates its own factor and depth, overriding the scales, effects and full-screen
    // depth taken above.
    if (kind != kScalerNone) {
        mode.xScale = mode.yScale = ScalerFactor(kind);
        mode.effects = 0;
        if (kind == kScalerHq2x || kind == kScalerHq3x) mode.depth = 32;
        // Relies on the order of the scaler kinds: those from kScaler2xSaI upwards all get 16
        // bits.
        if (kind >= kScaler2xSaI) mode.depth = 16;
    }
    mode.pictureWidth = request.clipSides ? 240 : 256;
    mode.lineCount = request.lastLine - request.firstLine + 1;
    bool xFits = ScaleFits(mode.xScale, mode.pictureWidth);
    bool yFits = ScaleFits(mode.yScale, mode.lineCount);
    if (!mode.openGl) {
        // Software drawing repeats whole pixels, so 2.5 becomes 2. Only a scale that fits is cast,
        // as converting a NaN or a huge value to int is undefined. The second test catches 0.5,
        // which has become 0.
        if (xFits) mode.xScale = static_cast<int>(mode.xScale);
        if (yFits) mode.yScale = static_cast<int>(mode.yScale);
        xFits = ScaleFits(mode.xScale, mode.pictureWidth);
        yFits = ScaleFits(mode.yScale, mode.lineCount);
    }
    if (!request.fullscreen) {
        if (!xFits) {
            mode.error = "xscale out of bounds.";
        } else if (!yFits) {
            mode.error = "yscale out of bounds.";
        } else {
            mode.width = static_cast<int>(mode.pictureWidth * mode.xScale);
            mode.height = static_cast<int>(mode.lineCount * mode.yScale);
        }
        return mode;
    }
    // A stretched axis ignores its scale, so it is not tested. Otherwise the picture has to fit
    // the screen: 256 * 2.5 = 640 just fits a width of 640.
    if (!(mode.openGl && request.stretchX) && (!xFits || mode.pictureWidth * mode.xScale > request.fullscreenWidth)) {
        mode.error = "xscale out of bounds.";
    } else if (!(mode.openGl && request.stretchY) &&
               (!yFits || mode.lineCount * mode.yScale > request.fullscreenHeight)) {
        mode.error = "yscale out of bounds.";
    } else {
        mode.width = request.fullscreenWidth;
        mode.height = request.fullscreenHeight;
    }
    return mode;
}

// The drawn lines come in as arguments because StartVideo takes them from the core rather than
// from the settings.
VideoRequest VideoRequestFromSettings(bool openGlAvailable, int firstLine, int lastLine) {
    VideoRequest request{};
    request.fullscreen = frontEnd.fullscreen != 0;
    request.openGlAvailable = openGlAvailable;
    request.openGl = frontEnd.openGl != 0;
    request.scalerWindow = settings.special;
    request.scalerFullscreen = settings.specialfs;
    request.xScale = frontEnd.xScale;
    request.yScale = frontEnd.yScale;
    request.xScaleFull = frontEnd.xScaleFull;
    request.yScaleFull = frontEnd.yScaleFull;
    request.effectsWindow = frontEnd.effects;
    request.effectsFullscreen = frontEnd.effectsFull;
    request.fullscreenDepth = frontEnd.bitsPerPixel;
    request.fullscreenWidth = frontEnd.fullscreenWidth;
    request.fullscreenHeight = frontEnd.fullscreenHeight;
    request.stretchX = frontEnd.stretchX != 0;
    request.stretchY = frontEnd.stretchY != 0;
    request.clipSides = (eoptions & kOptionClipSides) != 0;
    request.firstLine = firstLine;
    request.lastLine = lastLine;
    return request;
}

bool SupportedDepth(int bitsPerPixel) {
    return bitsPerPixel == 8 || bitsPerPixel == 16 || bitsPerPixel == 24 || bitsPerPixel == 32;
}
