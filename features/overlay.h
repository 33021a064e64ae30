// On-screen text and the overlays drawn into the picture.
#pragma once

bool InitText();
void AdvanceOverlays();
void ClearMessage();
