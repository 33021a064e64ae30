// The video mode a set of settings asks for: size, depth, scales, effects and presentation path.
#pragma once

struct VideoRequest {
    bool fullscreen;
    bool openGlAvailable;  // the OpenGL library loaded at start-up
    bool openGl;           // "_opengl"
    int scalerWindow, scalerFullscreen;
    double xScale, yScale, xScaleFull, yScaleFull;
    int effectsWindow, effectsFullscreen;
    int fullscreenDepth;
    int fullscreenWidth, fullscreenHeight;
    bool stretchX, stretchY;
    bool clipSides;
    int firstLine, lastLine;
};

struct VideoMode {
    const char* error;         // null when the mode can be asked for; else the message (not yet translated)
    int width, height, depth;  // depth 0: the desktop's
    double xScale, yScale;
    int effects;
    int scaler;  // the kind in force, 0..8
    bool openGl;
    int pictureWidth;  // 256, or 240 with the side columns clipped
    int lineCount;
};

VideoMode ComputeVideoMode(const VideoRequest& request);
// The request the settings in force make, with the drawn line range from the core.
VideoRequest VideoRequestFromSettings(bool openGlAvailable, int firstLine, int lastLine);
bool SupportedDepth(int bitsPerPixel);
