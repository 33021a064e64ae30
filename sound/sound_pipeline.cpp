#include "sound/sound_pipeline.h"

ExpansionSound expansionSound;
float SoundOutputBuffer[4096];

namespace {
int soundPal;
}

// Sound generation arrives with the sound pipeline; until then every frame is silent.
int32_t FlushSound() {
    return 0;
}
void SetSoundPal(int pal) {
    soundPal = pal;
}
void ApuClose() {}

void ClearExpansionSound() {
    if (expansionSound.close) expansionSound.close(0, 0);
    expansionSound = {};
}
