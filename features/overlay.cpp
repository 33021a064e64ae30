#include "features/overlay.h"

// Fonts and messages arrive with the overlay unit.
bool InitText() {
    return true;
}
void AdvanceOverlays() {}
void ClearMessage() {}
