// The 256-entry output palette handed to the video output.
#pragma once

extern int vsPaletteIndex;

void SelectPalette();
void LoadGamePalette();
void SetEmphasisPalette(int value);
