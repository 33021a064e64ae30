#include "core/palette.h"

int vsPaletteIndex;

// Colours arrive with the palette unit.
void SelectPalette() {}
void LoadGamePalette() {}
void SetEmphasisPalette(int) {}
