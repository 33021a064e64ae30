// Feeds the input to the music-file probe as an NSFE chunk list after "NSFE" (the corpus holds
// NSFE files without their signature): chunk lengths, the per-song lists, the texts and the
// chunks kept unread. A file that loads is checked for a record that agrees with itself, played
// for two frames and its song screens drawn.
#include <cstddef>
#include <cstdint>

#include "nsf_fuzz_driver.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    nsf_fuzz::Initialize();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    nsf_fuzz::Run("NSFE", 4, data, size, 2);
    return 0;
}
