; The demo cartridge on a VRC4 (mapper 23): the split under the title timed by the prescaled
; counter, which the CPU's cycles drive through vblank and the lines above the divider.
VRC4_SPLIT = 1
VRC4_SPLIT_LATCH = 188
.include "demo.s"
