// Feeds the input to the music-file probe as an NSF file: "NESM" and $1A, then the input as the
// rest of the header and the music (the corpus holds NSF files without their first five bytes). A file that loads is
// powered on and its code played for a few frames (init, play, the bank registers, the expansion chips' ports), with
// the song screen drawn.
#include <cstddef>
#include <cstdint>

#include "nsf_fuzz_driver.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    nsf_fuzz::Initialize();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    nsf_fuzz::Run("NESM\x1A", 5, data, size, 4);
    return 0;
}
