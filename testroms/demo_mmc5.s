; The demo cartridge on an MMC5: the split under the title timed by the MMC5's scanline
; interrupt, which the chip raises at the start of the line it is set to.
MMC5_SPLIT = 1
MMC5_SPLIT_LINE = DIVIDER_ROW * 8
.include "demo.s"
