#include "features/movie.h"

// Movies arrive with the movie unit.
void RecordMovieCommand(int) {}
void ScanMovieSlots() {}
