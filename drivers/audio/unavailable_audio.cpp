/*
 * Refuses each open with one log line, leaving its arguments untouched.
 */
#include "drivers/audio/unavailable_audio.h"

bool OpenUnavailableDirectSound(SoundDevice&, SampleFormat&, BufferSpec&) {
    SoundOutputLog("DirectSound is not available on this platform.");
    return false;
}
