// The SDL screen: a window or full-screen mode, drawn through the blitter or an OpenGL texture.
#pragma once

#include <cstdint>

// Whether SDL loaded the OpenGL library at start-up; OpenGL is used only then.
void SetOpenGlAvailable(bool available);

// Sets the mode the settings ask for; caption is the window's title. Main thread only.
bool StartVideo(const char* caption);
// Returns whether video had been up.
bool StopVideo();
// picture: 61440 bytes of colour indices, 256 a row.
void PresentFrame(const uint8_t* picture);
void RedrawScreen();
