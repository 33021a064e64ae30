// The two threads while a game runs: the emulation thread makes and paces frames, the main thread
// handles SDL's events, presents pictures and switches full screen.
#pragma once

#include <cstdint>

struct GameInfo;

// Starts the emulation thread and runs the main thread's loop until that thread has ended.
void RunMainLoop();
// After RunMainLoop: waits for the emulation thread and frees what the threads shared.
void FinishThreads();

int EmulationThread(void* unused);
void PaceFrame(uint8_t* picture, const float* samples, int32_t count);
// Drains SDL's event queue: a quit asks the emulation thread to stop, an exposure redraws.
void PollEvents();
void RequestFullscreenToggle();
// Also safe from a signal handler.
void RequestQuit();

// Whether sound runs, which then paces emulation.
bool StartSound(const GameInfo* game);
bool StopSound();
