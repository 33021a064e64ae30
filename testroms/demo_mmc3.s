; The demo cartridge on an MMC3: the same picture, with the split under the title timed by the
; scanline counter's interrupt instead of a sprite-0 wait.
MMC3_SPLIT = 1
.include "demo.s"
