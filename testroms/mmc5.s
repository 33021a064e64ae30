; MMC5 checks, reported through the $6000 protocol: the PRG modes with work RAM in the ROM
; area, the work-RAM protect pair, the multiplier, the ExRAM modes, the nametable mapping with
; ExRAM and the fill nametable, the CHR modes of both sets, and the scanline interrupt with its
; status flags.
; Each failure has its own code and names itself at $6004, followed by the byte it read.

PPUCTRL   = $2000
PPUMASK   = $2001
PPUSTATUS = $2002
PPUADDR   = $2006
PPUDATA   = $2007

PRG_MODE  = $5100
PROTECT1  = $5102
PROTECT2  = $5103
EXRAM_MODE = $5104
NT_MAP    = $5105
FILL_TILE = $5106
FILL_ATTR = $5107
RAM_BANK  = $5113
PRG_R0    = $5114
IRQ_LINE  = $5203
IRQ_STATUS = $5204
MUL_A     = $5205
MUL_B     = $5206
EXRAM     = $5C00

RESULT    = $6000
TEXT      = $6004

RAM_MARK  = $A5        ; stored at offset $1FF0 of work-RAM page 0
MARK      = $1FF0      ; where each 8 KiB bank's number is read

.segment "HEADER"
    .byte "NES", $1A
    .byte 8             ; 8 x 16 KiB PRG
    .byte 8             ; 8 x 8 KiB CHR
    .byte $50, $00      ; mapper 5, horizontal mirroring bit unused
    .res 8, 0

; Banks 0-14: every byte is the bank's number.
.segment "BANKS"
.repeat 15, bank
    .res $2000, bank
.endrepeat

; Four 4 KiB CHR pages, every tile of a page alike: page 0 solid colour 1, page 1 solid colour 2,
; page 2 columns of colours 3 and 0, page 3 rows of colours 3 and 0 (1 KiB banks 0-15).
.segment "CHARS"
.repeat 256
    .byte $FF, $FF, $FF, $FF, $FF, $FF, $FF, $FF, 0, 0, 0, 0, 0, 0, 0, 0
.endrepeat
.repeat 256
    .byte 0, 0, 0, 0, 0, 0, 0, 0, $FF, $FF, $FF, $FF, $FF, $FF, $FF, $FF
.endrepeat
.repeat 256
    .byte $AA, $AA, $AA, $AA, $AA, $AA, $AA, $AA, $AA, $AA, $AA, $AA, $AA, $AA, $AA, $AA
.endrepeat
.repeat 256
    .byte $FF, 0, $FF, 0, $FF, 0, $FF, 0, $FF, 0, $FF, 0, $FF, 0, $FF, 0
.endrepeat
; 1 KiB CHR banks 16-63: every byte is the bank's number.
.repeat 48, bank
    .res $400, bank + 16
.endrepeat

.segment "MARKER"
    .byte 15

.segment "ZEROPAGE"
probe_mode: .res 1
probe_regs: .res 4
probe_got:  .res 4
got:        .res 1
code:       .res 1
text:       .res 2
index:      .res 1
count:      .res 2
done:       .res 1
irq_first:  .res 1
irq_second: .res 1
irq_taken:  .res 1
first_count: .res 2
timeout:    .res 2

.segment "BSS"
probe_ram:  .res 64

; Fail with `number` and `message` (the byte read is in `got`).
.macro FAIL number, message
    .local where
    .pushseg
    .segment "TEXTS"
where: .asciiz message
    .popseg
    lda #number
    ldx #<where
    ldy #>where
    jmp report_failure
.endmacro

; A must equal `value`.
.macro EXPECT value, number, message
    .local fine
    sta got
    cmp #value
    beq fine
    FAIL number, message
fine:
.endmacro

; A = the byte at PPU `address` (through the read buffer).
.macro PPU_READ address
    lda #>address
    sta PPUADDR
    lda #<address
    sta PPUADDR
    lda PPUDATA
    lda PPUDATA
.endmacro

.macro PPU_WRITE address, value
    lda #>address
    sta PPUADDR
    lda #<address
    sta PPUADDR
    lda #value
    sta PPUDATA
.endmacro

.segment "CODE"
reset:
    sei
    cld
    ldx #$FF
    txs
    lda #$40            ; no APU frame interrupt: the only IRQ is the MMC5's
    sta $4017
    lda #0
    sta $4010
    sta PPUCTRL
    sta PPUMASK
    jsr wait_vblank
    jsr wait_vblank

    jsr open_protocol_ram
    lda #$80
    sta RESULT
    lda #$DE
    sta RESULT + 1
    lda #$B0
    sta RESULT + 2
    lda #$61
    sta RESULT + 3
    lda #0
    sta TEXT

    jsr check_power
    jsr check_prg_modes
    jsr check_ram_at_6000
    jsr check_rom_area_writes
    jsr check_protect
    jsr check_multiplier
    jsr check_exram_modes
    jsr check_nametables
    jsr check_fill
    jsr check_chr_sets
    jsr check_scanline_irq

    lda #0
    sta RESULT
    lda #<passed
    sta text
    lda #>passed
    sta text + 1
    ldy #0
:   lda (text), y
    sta TEXT, y
    beq :+
    iny
    bne :-
:   jsr show_split
:   jmp :-

; The picture after the checks: a vertical split of the first 12 tile columns, its tiles and
; attributes from ExRAM and its patterns from CHR page 1 (yellow); the rest is the nametable at
; $2000 on CHR page 0 (red). The split is scrolled down by 8 tile rows, and its attributes give
; its rows 22-23 palette 2: screen rows 14-15 of the split are light blue.
SPLIT_TILES = 12

show_split:
    sei
    jsr wait_vblank
    lda #0
    sta PPUMASK
    sta PPUCTRL
    sta $5101           ; CHR mode 0: one 8 KiB bank a set
    sta $5127
    sta $512B
    sta NT_MAP
    lda #$3F
    sta PPUADDR
    lda #$00
    sta PPUADDR
    ldx #0
:   lda split_palette, x
    sta PPUDATA
    inx
    cpx #split_palette_end - split_palette
    bne :-
    lda #$20
    sta PPUADDR
    lda #$00
    sta PPUADDR
    tay                 ; 1 KiB of tile 0, attribute 0
    ldx #4
:   sta PPUDATA
    iny
    bne :-
    dex
    bne :-
    ; ExRAM as plain RAM while the CPU fills it: 960 tiles of 0, then attributes of palette 1.
    lda #2
    sta EXRAM_MODE
    ldx #0
    lda #0
:   sta EXRAM, x
    sta EXRAM + $100, x
    sta EXRAM + $200, x
    sta EXRAM + $2C0, x
    inx
    bne :-
    ldx #63
    lda #$55
:   sta EXRAM + $3C0, x
    dex
    bpl :-
    ; Tile rows 20-23 are attribute row 5; its bottom half (bits 4-7) is rows 22-23.
    ldx #7
    lda #$A5
:   sta EXRAM + $3C0 + 5 * 8, x
    dex
    bpl :-
    lda #0
    sta EXRAM_MODE
    lda #$80 | SPLIT_TILES
    sta $5200
    lda #8 * 8          ; split scroll: eight tile rows down
    sta $5201
    lda #1
    sta $5202
    lda #0
    sta PPUADDR
    sta PPUADDR
    sta $2005
    sta $2005
    jsr wait_vblank
    lda #$0A            ; background, also in the left 8 pixels
    sta PPUMASK
    rts

; The protocol lives in work RAM page 0 at $6000, writable with protect 2 and 1.
open_protocol_ram:
    lda #0
    sta RAM_BANK
unlock_work_ram:
    lda #2
    sta PROTECT1
    lda #1
    sta PROTECT2
    rts

wait_vblank:
    bit PPUSTATUS
:   bit PPUSTATUS
    bpl :-
    rts

; After power: mode 3 with every bank register $FF, so bank $7F (the last) everywhere.
check_power:
    lda $8000 + MARK
    EXPECT 15, 1, "power: $8000 not the last bank"
    lda $C000 + MARK
    EXPECT 15, 1, "power: $C000 not the last bank"
    rts

; Runs `probe` from CPU RAM: the mode's mapping may take this bank away from $E000.
run_probe:
    ldx #probe_end - probe - 1
:   lda probe, x
    sta probe_ram, x
    dex
    bpl :-
    jmp probe_ram

; Position-independent: absolute loads and stores only.
probe:
    lda probe_mode
    sta PRG_MODE
    lda probe_regs
    sta PRG_R0
    lda probe_regs + 1
    sta PRG_R0 + 1
    lda probe_regs + 2
    sta PRG_R0 + 2
    lda probe_regs + 3
    sta PRG_R0 + 3
    lda $8000 + MARK
    sta probe_got
    lda $A000 + MARK
    sta probe_got + 1
    lda $C000 + MARK
    sta probe_got + 2
    lda $E000 + MARK
    sta probe_got + 3
    lda #3
    sta PRG_MODE
    lda #$FF
    sta PRG_R0 + 3
    rts
probe_end:

PRG_CASE_SIZE = 11
; mode, $5114-$5117, the bank number read at $8000, $A000, $C000, $E000 (RAM_MARK: work RAM,
; $9F/$BF/$DF: open bus), the failure text.
.macro PRG_CASE mode, r0, r1, r2, r3, e0, e1, e2, e3, message
    .local where
    .pushseg
    .segment "TEXTS"
where: .asciiz message
    .popseg
    .byte mode, r0, r1, r2, r3, e0, e1, e2, e3
    .addr where
.endmacro

.segment "RODATA"
prg_cases:
    PRG_CASE 0, $FF, $87, $FF, $87,   4, 5, 6, 7,   "PRG mode 0: 32 KiB bank 1"
    PRG_CASE 0, $FF, $83, $FF, $83,   0, 1, 2, 3,   "PRG mode 0: 32 KiB bank 0"
    PRG_CASE 1, $FF, $86, $FF, $8B,   6, 7, 10, 11, "PRG mode 1: 16 KiB ROM banks"
    PRG_CASE 1, $FF, $02, $FF, $FF,   RAM_MARK, RAM_MARK, 14, 15, "PRG mode 1: RAM at $8000-$BFFF"
    PRG_CASE 2, $FF, $84, $89, $8D,   4, 5, 9, 13,  "PRG mode 2: 16+8+8 KiB ROM"
    PRG_CASE 2, $FF, $8E, $01, $80,   14, 15, RAM_MARK, 0, "PRG mode 2: RAM at $C000"
    PRG_CASE 3, $81, $82, $83, $84,   1, 2, 3, 4,   "PRG mode 3: four 8 KiB ROM banks"
    PRG_CASE 3, $00, $83, $03, $FF,   RAM_MARK, 3, RAM_MARK, 15, "PRG mode 3: RAM at $8000 and $C000"
    PRG_CASE 3, $05, $87, $86, $0C,   $9F, 7, 6, 12, "PRG mode 3: RAM bank 5 unmapped, $E000 always ROM"
prg_cases_end:
.segment "CODE"

check_prg_modes:
    lda #RAM_MARK
    sta $6000 + MARK
    lda #0
    sta index
check_prg_modes_case:
    ldx index
    ldy #0
:   lda prg_cases, x
    sta probe_mode, y
    inx
    iny
    cpy #5
    bne :-
    jsr run_probe
    ldx index
    ldy #0
check_prg_modes_slot:
    lda probe_got, y
    sta got
    cmp prg_cases + 5, x
    bne check_prg_modes_wrong
    inx
    iny
    cpy #4
    bne check_prg_modes_slot
    lda index
    clc
    adc #PRG_CASE_SIZE
    sta index
    cmp #prg_cases_end - prg_cases
    bne check_prg_modes_case
    ; back to mode 3 with ROM everywhere
    lda #$FF
    sta PRG_R0
    sta PRG_R0 + 1
    sta PRG_R0 + 2
    rts
check_prg_modes_wrong:
    ; code 10 + case number
    lda index
    ldx #$FF
:   inx
    sec
    sbc #PRG_CASE_SIZE
    bcs :-
    txa
    clc
    adc #10
    pha
    ldx index
    lda prg_cases + 10, x
    tay
    lda prg_cases + 9, x
    tax
    pla
    jmp report_failure

; $5113 picks the RAM bank at $6000: with 8 KiB, banks 0-3 are page 0 and 4-7 nothing.
check_ram_at_6000:
    lda #3
    sta RAM_BANK
    lda $6000 + MARK
    pha
    lda #4
    sta RAM_BANK
    lda $6000 + MARK    ; open bus: the address's high byte
    tax
    lda #0
    sta RAM_BANK
    pla
    EXPECT RAM_MARK, 20, "$5113 = 3 is not work RAM page 0"
    txa
    EXPECT $7F, 21, "$5113 = 4 is not unmapped"
    rts

; Work RAM in the ROM area takes writes; ROM there does not.
check_rom_area_writes:
    lda #$00            ; RAM bank 0 at $A000
    sta PRG_R0 + 1
    lda #$5A
    sta $A000 + MARK + 1
    lda $6000 + MARK + 1
    EXPECT $5A, 22, "write to RAM at $A000 missed work RAM"
    lda #$82            ; ROM bank 2 at $A000
    sta PRG_R0 + 1
    lda #$77
    sta $A000 + MARK + 1
    lda $A000 + MARK + 1
    EXPECT 2, 23, "write to ROM at $A000 changed it"
    lda $6000 + MARK + 1
    EXPECT $5A, 24, "write to ROM at $A000 reached work RAM"
    lda #$FF
    sta PRG_R0 + 1
    rts

; Writes reach work RAM only with protect 1 & 3 = 2 and protect 2 & 3 = 1.
.segment "RODATA"
protect_pairs:
    .byte 2, 2
    .byte 1, 1
    .byte 1, 2
    .byte 3, 1
    .byte 2, 0
    .byte $FE, $05      ; allowed: only bits 0-1 count
protect_pairs_end:
.segment "CODE"

check_protect:
    ldx #0
check_protect_pair:
    jsr unlock_work_ram
    lda #$33
    sta $6000 + MARK + 2
    lda protect_pairs, x
    sta PROTECT1
    lda protect_pairs + 1, x
    sta PROTECT2
    lda #$CC
    sta $6000 + MARK + 2
    jsr unlock_work_ram
    lda $6000 + MARK + 2
    cpx #protect_pairs_end - protect_pairs - 2
    beq check_protect_last
    EXPECT $33, 30, "work RAM write passed a locked protect pair"
    inx
    inx
    bne check_protect_pair
check_protect_last:
    EXPECT $CC, 31, "protect $FE/$05 did not allow the write"
    rts

; Unsigned 8 x 8: $5205 the low byte, $5206 the high byte.
.segment "RODATA"
products:
    .byte 200, 100, $20, $4E
    .byte 255, 255, $01, $FE
    .byte 0, 77, 0, 0
    .byte 16, 16, 0, 1
    .byte 3, 85, 255, 0
products_end:
.segment "CODE"

check_multiplier:
    ldx #0
:   lda products, x
    sta MUL_A
    lda products + 1, x
    sta MUL_B
    lda MUL_A
    sta got
    cmp products + 2, x
    bne check_multiplier_wrong
    lda MUL_B
    sta got
    cmp products + 3, x
    bne check_multiplier_wrong
    inx
    inx
    inx
    inx
    cpx #products_end - products
    bne :-
    rts
check_multiplier_wrong:
    FAIL 40, "multiplier product"

; Rendering is off here: mode 2 is plain RAM, mode 3 takes no CPU write; both read back.
check_exram_modes:
    lda #2
    sta EXRAM_MODE
    lda #$5A
    sta EXRAM
    lda #$C3
    sta EXRAM + $123
    lda #$0F
    sta EXRAM + $3FF
    lda EXRAM
    EXPECT $5A, 50, "ExRAM mode 2: $5C00 did not read back"
    lda EXRAM + $123
    EXPECT $C3, 50, "ExRAM mode 2: $5D23 did not read back"
    lda EXRAM + $3FF
    EXPECT $0F, 50, "ExRAM mode 2: $5FFF did not read back"
    lda #3
    sta EXRAM_MODE
    lda #$11
    sta EXRAM
    lda EXRAM
    EXPECT $5A, 51, "ExRAM mode 3 took a CPU write"
    rts

; Modes 0 and 1 take CPU writes while the picture is drawn (here: at line 60); mode 2 reads them.
check_exram_while_rendering:
    lda #1
    sta EXRAM_MODE
    lda #$22
    sta EXRAM + 1
    lda #0
    sta EXRAM_MODE
    lda #$33
    sta EXRAM + 2
    lda #2
    sta EXRAM_MODE
    lda EXRAM + 1
    EXPECT $22, 52, "ExRAM mode 1 lost a CPU write"
    lda EXRAM + 2
    EXPECT $33, 53, "ExRAM mode 0 lost a CPU write"
    rts

; $5105, two bits a slot: 0 and 1 the console's nametable pages, 2 ExRAM, 3 the fill nametable.
check_nametables:
    lda #2
    sta EXRAM_MODE
    lda #$00
    sta NT_MAP
    PPU_WRITE $2000, $11
    lda #$55
    sta NT_MAP
    PPU_WRITE $2000, $22
    lda #$00
    sta NT_MAP
    PPU_READ $2000
    EXPECT $11, 60, "$5105 = $00: $2000 is not page 0"
    lda #$55
    sta NT_MAP
    PPU_READ $2C00
    EXPECT $22, 61, "$5105 = $55: $2C00 is not page 1"
    lda #$AA
    sta NT_MAP
    PPU_WRITE $2405, $6C
    lda EXRAM + 5
    EXPECT $6C, 62, "$5105 = $AA: $2405 write missed ExRAM"
    lda #$9D
    sta EXRAM + $10
    PPU_READ $2810
    EXPECT $9D, 63, "$5105 = $AA: $2810 does not read ExRAM"
    ; slot i from value i: page 0, page 1, ExRAM, fill
    lda #$E4
    sta NT_MAP
    PPU_READ $2400
    EXPECT $22, 64, "$5105 = $E4: $2400 is not page 1"
    PPU_READ $2805
    EXPECT $6C, 65, "$5105 = $E4: $2805 is not ExRAM"
    PPU_READ $2000
    EXPECT $11, 66, "$5105 = $E4: $2000 is not page 0"
    rts

; The fill nametable: 960 bytes of $5106 and 64 of $5107's two bits repeated; it takes no writes.
check_fill:
    lda #$42
    sta FILL_TILE
    lda #$02
    sta FILL_ATTR
    lda #$FF
    sta NT_MAP
    PPU_READ $2123
    EXPECT $42, 70, "fill tile"
    PPU_READ $2FBF
    EXPECT $42, 70, "fill tile at the last tile"
    PPU_READ $23C7
    EXPECT $AA, 71, "fill attribute 2"
    PPU_WRITE $2123, $99
    PPU_READ $2123
    EXPECT $42, 72, "the fill nametable took a write"
    lda #$07            ; only bits 0-1 count
    sta FILL_ATTR
    lda #$E7
    sta FILL_TILE
    PPU_READ $27FF
    EXPECT $FF, 73, "fill attribute 3"
    PPU_READ $2000
    EXPECT $E7, 74, "fill tile after a change"
    lda #$00
    sta NT_MAP
    rts

; The CHR sets through $2007 with 8 x 16 sprites, where the set written last is the one seen.
CHR_CASE_SIZE = 24
; CHR mode, 1 when set B is written last, A0-A7, B0-B3, the 1 KiB bank read at each of the
; eight pages, the failure text.
.macro CHR_CASE mode, last_b, a0, a1, a2, a3, a4, a5, a6, a7, b0, b1, b2, b3, e0, e1, e2, e3, e4, e5, e6, e7, message
    .local where
    .pushseg
    .segment "TEXTS"
where: .asciiz message
    .popseg
    .byte mode, last_b, a0, a1, a2, a3, a4, a5, a6, a7, b0, b1, b2, b3, e0, e1, e2, e3, e4, e5, e6, e7
    .addr where
.endmacro

.segment "RODATA"
chr_cases:
    CHR_CASE 3, 0, 16, 17, 18, 19, 20, 21, 22, 23, 63, 62, 61, 60, 16, 17, 18, 19, 20, 21, 22, 23, "CHR mode 3, set A"
    CHR_CASE 3, 1, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 24, 25, 26, 27, 24, 25, 26, 27, "CHR mode 3, set B"
    CHR_CASE 2, 0, 0, 10, 0, 11, 0, 12, 0, 13, 0, 14, 0, 15, 20, 21, 22, 23, 24, 25, 26, 27, "CHR mode 2, set A"
    CHR_CASE 2, 1, 0, 10, 0, 11, 0, 12, 0, 13, 0, 14, 0, 15, 28, 29, 30, 31, 28, 29, 30, 31, "CHR mode 2, set B"
    CHR_CASE 1, 0, 0, 0, 0, 8, 0, 0, 0, 9, 0, 0, 0, 10, 32, 33, 34, 35, 36, 37, 38, 39, "CHR mode 1, set A"
    CHR_CASE 1, 1, 0, 0, 0, 8, 0, 0, 0, 9, 0, 0, 0, 10, 40, 41, 42, 43, 40, 41, 42, 43, "CHR mode 1, set B"
    CHR_CASE 0, 0, 0, 0, 0, 0, 0, 0, 0, 6, 0, 0, 0, 7, 48, 49, 50, 51, 52, 53, 54, 55, "CHR mode 0, set A"
    CHR_CASE 0, 1, 0, 0, 0, 0, 0, 0, 0, 6, 0, 0, 0, 7, 56, 57, 58, 59, 60, 61, 62, 63, "CHR mode 0, set B"
chr_cases_end:
.segment "CODE"

check_chr_sets:
    lda #$20            ; 8 x 16 sprites
    sta PPUCTRL
    lda #0
    sta index
check_chr_sets_case:
    ldx index
    lda chr_cases, x
    sta $5101
    lda chr_cases + 1, x
    bne :+
    jsr write_chr_b
    jsr write_chr_a
    jmp check_chr_sets_read
:   jsr write_chr_a
    jsr write_chr_b
check_chr_sets_read:
    ldy #0
check_chr_sets_page:
    tya
    asl
    asl
    sta PPUADDR
    lda #0
    sta PPUADDR
    lda PPUDATA
    lda PPUDATA
    sta got
    tya
    clc
    adc index
    tax
    lda got
    cmp chr_cases + 14, x
    bne check_chr_sets_wrong
    iny
    cpy #8
    bne check_chr_sets_page
    lda index
    clc
    adc #CHR_CASE_SIZE
    sta index
    cmp #chr_cases_end - chr_cases
    bne check_chr_sets_case
    lda #0
    sta PPUCTRL
    rts
check_chr_sets_wrong:
    ; code 92 + case number
    lda index
    ldx #$FF
:   inx
    sec
    sbc #CHR_CASE_SIZE
    bcs :-
    txa
    clc
    adc #92
    pha
    ldx index
    lda chr_cases + 23, x
    tay
    lda chr_cases + 22, x
    tax
    pla
    jmp report_failure

write_chr_a:
    ldx index
    ldy #0
:   lda chr_cases + 2, x
    sta $5120, y
    inx
    iny
    cpy #8
    bne :-
    rts

write_chr_b:
    ldx index
    ldy #0
:   lda chr_cases + 10, x
    sta $5128, y
    inx
    iny
    cpy #4
    bne :-
    rts

; The scanline interrupt. Polled with the interrupt off, then timed from the start of vertical
; blank with it on; the status reads $C0 at the line (pending, in frame) and $40 after a read.
FIRST_LINE  = 30
SECOND_LINE = 130
; One count is 5 cycles, 7 more every 256; from vertical blank (line 241) to line 30 are 51 lines.
COUNT_AT_FIRST = 51 * 341 / 3 * 256 / (5 * 256 + 7)
COUNT_PER_100_LINES = 100 * 341 / 3 * 256 / (5 * 256 + 7)

check_scanline_irq:
    lda #0
    sta PPUCTRL
    jsr wait_vblank
    lda #$08            ; background on: the counter runs only while rendering
    sta PPUMASK
    jsr wait_vblank
    lda #0
    sta irq_taken
    sta IRQ_STATUS
    cli
    jsr wait_vblank
    lda #60
    sta IRQ_LINE
    lda IRQ_STATUS      ; drop anything pending
    lda #0
    sta timeout
    sta timeout + 1
check_scanline_irq_poll:
    inc timeout
    bne :+
    inc timeout + 1
    lda timeout + 1
    cmp #$20
    bne :+
    lda #0
    sta got
    FAIL 81, "line 60 never set $5204 bit 7"
:   lda IRQ_STATUS
    bpl check_scanline_irq_poll
    EXPECT $C0, 82, "$5204 at the line is not $C0"
    lda IRQ_STATUS
    EXPECT $40, 83, "$5204 after the acknowledging read is not $40"
    lda irq_taken
    EXPECT 0, 84, "IRQ taken with $5204 bit 7 clear"
    jsr check_exram_while_rendering

    lda #FIRST_LINE
    jsr time_irq
    lda count
    sta first_count
    lda count + 1
    sta first_count + 1
    lda irq_first
    EXPECT $C0, 85, "$5204 in the IRQ is not $C0"
    lda irq_second
    EXPECT $40, 86, "$5204 after the IRQ's read is not $40"
    ; the first line's count, to within half a line (a line is 22.6 counts); the set-up after
    ; vertical blank takes a few counts
    lda count
    sec
    sbc #<(COUNT_AT_FIRST - 22)
    sta got
    lda count + 1
    sbc #>(COUNT_AT_FIRST - 22)
    bcc check_scanline_irq_early
    bne check_scanline_irq_late
    lda got
    cmp #28
    bcs check_scanline_irq_late
    lda #SECOND_LINE
    jsr time_irq
    ; the difference, within one line and a bit
    lda count
    sec
    sbc first_count
    tax
    lda count + 1
    sbc first_count + 1
    tay
    txa
    sec
    sbc #<(COUNT_PER_100_LINES - 30)
    sta got
    tya
    sbc #>(COUNT_PER_100_LINES - 30)
    bne check_scanline_irq_apart
    lda got
    cmp #60
    bcs check_scanline_irq_apart
    sei
    jsr wait_vblank
    lda #0
    sta PPUMASK
    rts
check_scanline_irq_early:
    FAIL 87, "IRQ at line 30 came early"
check_scanline_irq_late:
    FAIL 88, "IRQ at line 30 came late"
check_scanline_irq_apart:
    FAIL 89, "IRQs at lines 30 and 130 not 100 lines apart"

; Counts from the start of vertical blank to the interrupt at line A.
time_irq:
    pha
    jsr wait_vblank
    pla
    sta IRQ_LINE
    lda #0
    sta done
    lda #$80
    sta IRQ_STATUS
    ldx #0
    ldy #0
time_irq_count:
    inx
    bne time_irq_count
    iny
    lda done
    bne time_irq_done
    cpy #$40
    bne time_irq_count
    lda #0
    sta got
    FAIL 90, "no scanline IRQ"
time_irq_done:
    rts

irq:
    pha
    lda IRQ_STATUS
    sta irq_first
    lda IRQ_STATUS
    sta irq_second
    stx count
    sty count + 1
    lda #0
    sta IRQ_STATUS
    inc irq_taken
    inc done
    pla
nmi:
    rti

; A = code, X/Y = the text; `got` = the byte read. Puts the text and the byte at $6004.
report_failure:
    sei
    sta code
    stx text
    sty text + 1
    lda #0
    sta PPUMASK
    jsr open_protocol_ram
    ldy #0
:   lda (text), y
    beq :+
    sta TEXT, y
    iny
    bne :-
:   ldx #0
:   lda got_text, x
    sta TEXT, y
    iny
    inx
    cpx #6
    bne :-
    lda got
    lsr
    lsr
    lsr
    lsr
    tax
    lda hex_digits, x
    sta TEXT, y
    iny
    lda got
    and #$0F
    tax
    lda hex_digits, x
    sta TEXT, y
    iny
    lda #0
    sta TEXT, y
    lda code
    sta RESULT
:   jmp :-

.segment "RODATA"
got_text:   .byte " got $"
hex_digits: .byte "0123456789ABCDEF"
passed:     .asciiz "MMC5 passed"
split_palette:
    .byte $0F, $16, $28, $12, $0F, $16, $28, $12, $0F, $12, $21, $30
split_palette_end:

.segment "VECTORS"
    .addr nmi, reset, irq
