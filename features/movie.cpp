#include "features/movie.h"

int MovieMode;

bool MoviePlaying() {
    return MovieMode < 0;
}

// Movies arrive with the movie unit: until then nothing is recorded or replayed.
void RecordMovieCommand(int) {}
void ScanMovieSlots() {}
void MovieFrame(uint8_t*) {}
