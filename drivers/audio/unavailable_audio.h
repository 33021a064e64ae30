// The DirectSound row's back end where DirectSound cannot be had: every open reports that the
// driver is not available and fails, so the front end goes on without sound.
#pragma once

#include "drivers/audio/sound_output.h"

bool OpenUnavailableDirectSound(SoundDevice& device, SampleFormat& format, BufferSpec& buffer);
