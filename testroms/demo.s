; Kestalune's own cartridge, shown when the emulator starts without a game.
; NROM-256 with vertical mirroring (an MMC3, MMC5 or VRC4 when assembled as demo_mmc3.s,
; demo_mmc5.s or demo_vrc4.s): the two nametables sit side by side, 512 pixels wide.
; The title stays still above a sprite-0 split; below it a starfield and the ground scroll
; one pixel a frame while sixteen balls bounce. Pad 1: A reverses the scroll, B recolours
; the balls. All PPU work happens in the NMI handler; the main loop only idles.

PPUCTRL   = $2000
PPUMASK   = $2001
PPUSTATUS = $2002
OAMADDR   = $2003
PPUSCROLL = $2005
PPUADDR   = $2006
PPUDATA   = $2007
DMCFREQ   = $4010
OAMDMA    = $4014
JOYPAD1   = $4016
APUFRAME  = $4017
MMC3_LATCH   = $C000            ; MMC3 scanline counter registers
MMC3_RELOAD  = $C001
MMC3_IRQ_OFF = $E000
MMC3_IRQ_ON  = $E001
MMC5_PRG_MODE = $5100           ; MMC5 banking, nametables and scanline interrupt
MMC5_CHR_MODE = $5101
MMC5_NAMETABLES = $5105
MMC5_CHR_A7  = $5127
MMC5_CHR_B3  = $512B
MMC5_IRQ_LINE = $5203
MMC5_IRQ_STATUS = $5204         ; write: enable in bit 7; read: acknowledges
VRC4_LATCH_LOW  = $F000         ; VRC4 (mapper 23) prescaled counter
VRC4_LATCH_HIGH = $F001
VRC4_CONTROL = $F002
VRC4_ACK     = $F003
.if .defined(MMC3_SPLIT) .or .defined(MMC5_SPLIT) .or .defined(VRC4_SPLIT)
IRQ_SPLIT = 1
.endif

CTRL_BASE = %10000000           ; NMI on, 8x8 sprites, both layers from pattern table $0000
MASK_ON   = %00011110           ; background and sprites, the left 8 pixels included
BUTTON_A  = %10000000           ; pad byte as read below: A in bit 7, B in bit 6

NAMETABLE0   = $2000
TITLE_ROW    = 2                ; "KESTALUNE" in 16x16 letters, tile rows 2-3
TITLE_COL    = 7
SUBTITLE_ROW = 5
SUBTITLE_COL = 9
DIVIDER_ROW  = 7                ; the split line, y = 56
STARS_END    = 24               ; starfield rows 8-23, grass on row 24, earth below
SCREEN_ROWS  = 30

SPLIT_Y   = DIVIDER_ROW * 8 - 1 ; sprite 0's OAM Y: its one row of pixels lands on line 56
BALLS     = 16
LEFT_WALL = 4
RIGHT_WALL = 244
FLOOR16   = 184 * 16            ; ball heights are kept in 1/16 pixel; OAM Y 184 sits on the grass

TILE_DIVIDER = $01
TILE_HIT     = $02
TILE_BALL    = $03
TILE_STAR    = $04              ; four stars
TILE_GRASS   = $08              ; two grass tiles
TILE_EARTH   = $0A              ; plain earth, pebbles, a stone
TILE_FONT    = $10              ; 8x8 letters
TILE_BIG     = $20              ; 16x16 letters, four tiles each: top left, top right, bottom left, bottom right

.segment "HEADER"
        .byte $4E, $45, $53, $1A ; "NES" and the end-of-file mark
        .byte 2                  ; 2 x 16 KiB PRG
        .byte 1                  ; 1 x 8 KiB CHR
.if .defined(MMC3_SPLIT)
        .byte $41                ; vertical mirroring, mapper 4: at power the MMC3 maps the
                                 ; four PRG and eight CHR banks in order, as NROM has them
        .byte $00
.elseif .defined(MMC5_SPLIT)
        .byte $51                ; mapper 5: the boot code below sets NROM-like banks
        .byte $00
.elseif .defined(VRC4_SPLIT)
        .byte $71                ; vertical mirroring, mapper 23: power maps the banks in order
        .byte $10
.else
        .byte $01                ; vertical mirroring, mapper 0
        .byte $00
.endif
        .res 8, $00

; The letters of the font, in the order of its tiles.
.charmap ' ', $00
.charmap 'A', TILE_FONT + 0
.charmap 'D', TILE_FONT + 1
.charmap 'E', TILE_FONT + 2
.charmap 'G', TILE_FONT + 3
.charmap 'K', TILE_FONT + 4
.charmap 'L', TILE_FONT + 5
.charmap 'M', TILE_FONT + 6
.charmap 'N', TILE_FONT + 7
.charmap 'O', TILE_FONT + 8
.charmap 'S', TILE_FONT + 9
.charmap 'T', TILE_FONT + 10
.charmap 'U', TILE_FONT + 11

.segment "ZEROPAGE"
split_misses: .res 1            ; frames whose sprite-0 hit never came; at $0000, where the tests look
frame:        .res 1
scroll:       .res 2            ; 9 bits: pixel within the 512-pixel-wide pair of nametables
direction:    .res 1            ; +1 or -1 pixel a frame
pad:          .res 1
pad_before:   .res 1
hue:          .res 1
colour_shift: .res 1
seed:         .res 2
row:          .res 1
column:       .res 1
temp:         .res 1

.segment "OAM"
oam:          .res 256

.segment "BSS"
palette:      .res 32           ; copied to the PPU every vblank
ball_x:       .res BALLS
ball_dx:      .res BALLS
ball_y_low:   .res BALLS        ; height in 1/16 pixel
ball_y_high:  .res BALLS
ball_vy:      .res BALLS        ; 1/16 pixel a frame, positive downwards

.segment "CODE"
reset:
        sei
        cld
        ldx #$40
        stx APUFRAME            ; no frame-counter IRQ
        ldx #$FF
        txs
        inx
        stx PPUCTRL             ; no NMI
        stx PPUMASK             ; no rendering
        stx DMCFREQ             ; no DMC IRQ
        bit PPUSTATUS
:       bit PPUSTATUS           ; first vblank
        bpl :-
        txa
:       sta $0000,x             ; clear work RAM
        sta $0100,x
        sta $0300,x
        sta $0400,x
        sta $0500,x
        sta $0600,x
        sta $0700,x
        inx
        bne :-
        lda #$FF                ; every sprite below the screen
:       sta oam,x
        inx
        bne :-
:       bit PPUSTATUS           ; second vblank: the PPU is warm and takes writes
        bpl :-

        lda #$E1
        sta seed
        lda #$AC
        sta seed+1
        jsr draw_screen
        jsr init_objects

        bit PPUSTATUS
:       bit PPUSTATUS           ; the palette goes in during vblank
        bpl :-
        jsr write_palette
        lda #0
        sta PPUSCROLL
        sta PPUSCROLL
        lda #CTRL_BASE          ; rendering comes on in the first NMI
        sta PPUCTRL
idle:   jmp idle

nmi:
        pha
        txa
        pha
        tya
        pha
        lda #0
        sta OAMADDR
        lda #>oam
        sta OAMDMA
        jsr write_palette
        lda #MASK_ON
        sta PPUMASK
        lda #CTRL_BASE          ; the title: nametable 0, unscrolled
        sta PPUCTRL
        lda #0
        sta PPUSCROLL
        sta PPUSCROLL
.if .defined(MMC3_SPLIT)
        lda #DIVIDER_ROW * 8 - 1 ; the scanline counter fires at the end of line 55
        sta MMC3_LATCH
        sta MMC3_RELOAD
        sta MMC3_IRQ_OFF        ; acknowledge the last one
        sta MMC3_IRQ_ON
        cli                     ; the split may come while the frame's work still runs
.elseif .defined(MMC5_SPLIT)
        lda #MMC5_SPLIT_LINE
        sta MMC5_IRQ_LINE
        lda #$80
        sta MMC5_IRQ_STATUS
        cli
.elseif .defined(VRC4_SPLIT)
        lda #<VRC4_SPLIT_LATCH  ; counts up once per 341/3 CPU cycles, from vblank to the divider
        sta VRC4_LATCH_LOW
        lda #>(VRC4_SPLIT_LATCH << 4)
        sta VRC4_LATCH_HIGH
        lda #%00000010          ; on, off again after the acknowledge; reloads the counter
        sta VRC4_CONTROL
        cli
.else
        jsr wait_split
        jsr scroll_rest
.endif
        jsr read_pad
        jsr step
        jsr move_balls
        pla
        tay
        pla
        tax
        pla
.ifdef IRQ_SPLIT
        rti

irq:
        pha
  .if .defined(MMC3_SPLIT)
        sta MMC3_IRQ_OFF
        sta MMC3_IRQ_ON
  .elseif .defined(MMC5_SPLIT)
        lda MMC5_IRQ_STATUS
  .else
        sta VRC4_ACK
  .endif
        jsr scroll_rest
        pla
.else
irq:
.endif
        rti

; The rest of the screen, from the line after the divider.
scroll_rest:
        lda scroll+1
        and #1
        ora #CTRL_BASE
        sta PPUCTRL
        lda scroll
        sta PPUSCROLL
        lda #0
        sta PPUSCROLL
        rts

write_palette:
        bit PPUSTATUS
        lda #$3F
        sta PPUADDR
        ldx #0
        stx PPUADDR
:       lda palette,x
        sta PPUDATA
        inx
        cpx #32
        bne :-
        rts

; Waits for the sprite-0 flag to clear at the end of vblank and to set again on the divider.
; Each wait gives up after about 11,000 cycles, so a missing hit costs a frame, not a hang.
wait_split:
        ldy #4
        ldx #0
@clear: bit PPUSTATUS
        bvc @cleared
        dex
        bne @clear
        dey
        bne @clear
        beq @missed
@cleared:
        ldy #4
        ldx #0
@set:   bit PPUSTATUS
        bvs @hit
        dex
        bne @set
        dey
        bne @set
@missed:
        inc split_misses
@hit:   rts

read_pad:
        lda pad
        sta pad_before
        lda #1                  ; strobe: latch the buttons, then shift them out
        sta JOYPAD1
        lsr a
        sta JOYPAD1
        ldx #8
:       lda JOYPAD1
        and #%00000011          ; a pad on either line (Famicom expansion pads use bit 1)
        cmp #1
        rol pad                 ; A, B, Select, Start, Up, Down, Left, Right: A ends in bit 7
        dex
        bne :-
        rts

; Buttons, scroll and the title's colour cycle.
step:
        lda pad_before
        eor #$FF
        and pad                 ; newly pressed
        sta temp
        bit temp
        bpl @no_a
        lda #0
        sec
        sbc direction
        sta direction
@no_a:  bit temp
        bvc @no_b
        inc colour_shift
@no_b:  ldx #0
        lda direction
        bpl :+
        dex
:       clc
        adc scroll
        sta scroll
        txa
        adc scroll+1
        and #1
        sta scroll+1
        inc frame
        lda frame
        and #7
        bne @done
        ldx hue                 ; every 8 frames the next of twelve hues
        inx
        cpx #12
        bcc :+
        ldx #0
:       stx hue
        txa
        clc
        adc #$21                ; light hue for the top of the letters
        sta palette+1
        sec
        sbc #$10                ; the same hue darker for the bottom
        sta palette+3
@done:  rts

; Each ball runs between the walls and falls under gravity of 1/16 pixel a frame per frame;
; on the grass it leaves again with its own speed, so each keeps its own height and rhythm.
move_balls:
        ldx #BALLS-1
@ball:  lda ball_x,x
        clc
        adc ball_dx,x
        cmp #LEFT_WALL
        bcc @turn
        cmp #RIGHT_WALL
        bcc @across
@turn:  lda #0
        sec
        sbc ball_dx,x
        sta ball_dx,x
        lda ball_x,x
@across:
        sta ball_x,x
        inc ball_vy,x
        ldy #0
        lda ball_vy,x
        bpl :+
        dey
:       clc
        adc ball_y_low,x
        sta ball_y_low,x
        tya
        adc ball_y_high,x
        sta ball_y_high,x
        lda ball_y_low,x
        cmp #<FLOOR16
        lda ball_y_high,x
        sbc #>FLOOR16
        bcc @in_air
        lda #<FLOOR16
        sta ball_y_low,x
        lda #>FLOOR16
        sta ball_y_high,x
        lda launch,x
        sta ball_vy,x
@in_air:
        dex
        bpl @ball
        ; fall through
update_sprites:                 ; balls into OAM slots 1-16
        ldx #BALLS-1
        ldy #4*BALLS
@sprite:
        lda ball_y_low,x
        lsr a
        lsr a
        lsr a
        lsr a
        sta temp
        lda ball_y_high,x
        asl a
        asl a
        asl a
        asl a
        ora temp
        sta oam,y
        lda #TILE_BALL
        sta oam+1,y
        txa
        clc
        adc colour_shift
        and #3
        sta oam+2,y
        lda ball_x,x
        sta oam+3,y
        dey
        dey
        dey
        dey
        dex
        bpl @sprite
        rts

init_objects:
        lda #SPLIT_Y            ; sprite 0: behind the divider, so it is never seen
        sta oam+0
        lda #TILE_HIT
        sta oam+1
        lda #%00100000
        sta oam+2
        lda #128
        sta oam+3
        ldx #BALLS-1
:       lda start_x,x
        sta ball_x,x
        lda start_dx,x
        sta ball_dx,x
        lda start_y,x           ; pixels to 1/16 pixel
        pha
        asl a
        asl a
        asl a
        asl a
        sta ball_y_low,x
        pla
        lsr a
        lsr a
        lsr a
        lsr a
        sta ball_y_high,x
        lda #0                  ; each ball first drops from rest
        sta ball_vy,x
        dex
        bpl :-
        ldx #31
:       lda start_palette,x
        sta palette,x
        dex
        bpl :-
        lda #1
        sta direction
        jmp update_sprites

; Both nametables: starfield, divider, ground, with the title on the left one.
draw_screen:
        lda #>NAMETABLE0
        jsr fill_nametable
        lda #>NAMETABLE0 + 4
        jsr fill_nametable
        lda #>(NAMETABLE0 + TITLE_ROW * 32 + TITLE_COL)
        ldy #<(NAMETABLE0 + TITLE_ROW * 32 + TITLE_COL)
        ldx #0
        jsr put_title_half
        lda #>(NAMETABLE0 + (TITLE_ROW + 1) * 32 + TITLE_COL)
        ldy #<(NAMETABLE0 + (TITLE_ROW + 1) * 32 + TITLE_COL)
        ldx #2
        jsr put_title_half
        bit PPUSTATUS
        lda #>(NAMETABLE0 + SUBTITLE_ROW * 32 + SUBTITLE_COL)
        sta PPUADDR
        lda #<(NAMETABLE0 + SUBTITLE_ROW * 32 + SUBTITLE_COL)
        sta PPUADDR
        ldx #0
:       lda subtitle,x
        sta PPUDATA
        inx
        cpx #subtitle_end - subtitle
        bne :-
        rts

; A: high byte of the nametable's address.
fill_nametable:
        bit PPUSTATUS
        sta PPUADDR
        lda #0
        sta PPUADDR
        sta row
@row:   lda #32
        sta column
@tile:  jsr pick_tile
        sta PPUDATA
        dec column
        bne @tile
        inc row
        lda row
        cmp #SCREEN_ROWS
        bne @row
        ldx #0
:       lda attributes,x
        sta PPUDATA
        inx
        cpx #64
        bne :-
        rts

; The tile for a place on `row`, random where the row allows a choice.
pick_tile:
        lda row
        cmp #DIVIDER_ROW
        bcc @blank
        beq @divider
        cmp #STARS_END
        bcc @star
        beq @grass
        jsr random
        and #7
        tax
        lda earth_tiles,x
        rts
@grass: jsr random
        and #1
        ora #TILE_GRASS
        rts
@star:  jsr random
        cmp #28                 ; about one place in nine
        bcs @blank
        and #3
        ora #TILE_STAR
        rts
@divider:
        lda #TILE_DIVIDER
        rts
@blank: lda #0
        rts

; A 16-bit Galois LFSR stepped eight times; returns its low byte. Uses Y.
random:
        ldy #8
        lda seed
:       asl a
        rol seed+1
        bcc :+
        eor #$39
:       dey
        bne :--
        sta seed
        rts

; X: 0 for the top halves of the big letters, 2 for the bottom halves; A/Y: the address.
put_title_half:
        bit PPUSTATUS
        sta PPUADDR
        sty PPUADDR
        stx temp
        ldx #0
:       lda title,x
        sec
        sbc #TILE_FONT
        asl a
        asl a
        adc #TILE_BIG           ; carry is clear: letters are below 64
        adc temp
        sta PPUDATA
        adc #1
        sta PPUDATA
        inx
        cpx #title_end - title
        bne :-
        rts

.segment "RODATA"
title:    .byte "KESTALUNE"
title_end:
subtitle: .byte "NO GAME LOADED"
subtitle_end:

earth_tiles:
        .byte TILE_EARTH, TILE_EARTH, TILE_EARTH, TILE_EARTH, TILE_EARTH
        .byte TILE_EARTH + 1, TILE_EARTH + 1, TILE_EARTH + 2

; One byte covers 4x4 tiles: the title band uses palette 0, the stars 1, the ground 2.
attributes:
        .res 16, $00
        .res 32, $55
        .res 16, $AA

start_palette:
        .byte $0F, $21, $30, $11        ; title: cycling hue, white, the hue darker
        .byte $0F, $00, $10, $30        ; stars: grey, light grey, white
        .byte $0F, $1A, $08, $18        ; ground: grass, earth, stones
        .byte $0F, $0F, $0F, $0F
        .byte $0F, $06, $16, $36        ; balls: red
        .byte $0F, $08, $28, $38        ;        yellow
        .byte $0F, $0A, $2A, $3A        ;        green
        .byte $0F, $02, $12, $32        ;        blue

start_x:  .byte 20, 200, 60, 150, 100, 230, 36, 180, 84, 130, 210, 50, 160, 10, 116, 240
start_dx: .lobytes 1, -1, 2, -2, 1, -1, 1, -2, 2, -1, 1, -1, -2, 1, 2, -1
start_y:  .byte 70, 90, 110, 130, 150, 170, 80, 100, 120, 140, 160, 75, 95, 115, 135, 155
; Take-off speeds: a ball leaving at v sixteenths of a pixel a frame rises about v*v/32 pixels.
launch:   .lobytes -60, -52, -44, -56, -48, -40, -58, -50, -42, -54, -46, -38, -59, -51, -43, -55

.ifdef MMC5_SPLIT
; At power every 8 KiB slot shows the last bank: one 32 KiB bank, 8 KiB of CHR in both sets and
; vertical nametables make it NROM.
.segment "BOOT"
boot:
        sei
        lda #0
        sta MMC5_PRG_MODE
        sta MMC5_CHR_MODE
        sta MMC5_CHR_A7
        sta MMC5_CHR_B3
        lda #%01000100
        sta MMC5_NAMETABLES
        jmp reset

.segment "VECTORS"
        .addr nmi, boot, irq
.else
.segment "VECTORS"
        .addr nmi, reset, irq
.endif

; A letter is eight rows of pixels, bit 7 leftmost. Small letters are drawn in colour 2. Big
; ones double every pixel into four tiles: a colour-2 glint on the top row, colour 1 down to
; the middle, colour 3 below.
.define WIDE(nibble) ((((nibble) & 8) << 4) | (((nibble) & 8) << 3) | (((nibble) & 4) << 3) | (((nibble) & 4) << 2) | (((nibble) & 2) << 2) | (((nibble) & 2) << 1) | (((nibble) & 1) << 1) | ((nibble) & 1))
.define LEFT(row) WIDE((row) >> 4)
.define RIGHT(row) WIDE((row) & 15)

.macro glyph big, r0, r1, r2, r3, r4, r5, r6, r7
  .if big
        .byte 0, LEFT(r0), LEFT(r1), LEFT(r1), LEFT(r2), LEFT(r2), LEFT(r3), LEFT(r3)
        .byte LEFT(r0), 0, 0, 0, 0, 0, 0, 0
        .byte 0, RIGHT(r0), RIGHT(r1), RIGHT(r1), RIGHT(r2), RIGHT(r2), RIGHT(r3), RIGHT(r3)
        .byte RIGHT(r0), 0, 0, 0, 0, 0, 0, 0
        .repeat 2
        .byte LEFT(r4), LEFT(r4), LEFT(r5), LEFT(r5), LEFT(r6), LEFT(r6), LEFT(r7), LEFT(r7)
        .endrepeat
        .repeat 2
        .byte RIGHT(r4), RIGHT(r4), RIGHT(r5), RIGHT(r5), RIGHT(r6), RIGHT(r6), RIGHT(r7), RIGHT(r7)
        .endrepeat
  .else
        .res 8, $00
        .byte r0, r1, r2, r3, r4, r5, r6, r7
  .endif
.endmacro

; Our font, in the order of the .charmap above.
.macro font big
        glyph big, $38, $44, $44, $7C, $44, $44, $44, $00     ; A
        glyph big, $78, $44, $44, $44, $44, $44, $78, $00     ; D
        glyph big, $7C, $40, $40, $78, $40, $40, $7C, $00     ; E
        glyph big, $38, $44, $40, $5C, $44, $44, $3C, $00     ; G
        glyph big, $44, $48, $50, $60, $50, $48, $44, $00     ; K
        glyph big, $40, $40, $40, $40, $40, $40, $7C, $00     ; L
        glyph big, $44, $6C, $54, $54, $44, $44, $44, $00     ; M
        glyph big, $44, $64, $54, $4C, $44, $44, $44, $00     ; N
        glyph big, $38, $44, $44, $44, $44, $44, $38, $00     ; O
        glyph big, $3C, $40, $40, $38, $04, $04, $78, $00     ; S
        glyph big, $7C, $10, $10, $10, $10, $10, $10, $00     ; T
        glyph big, $44, $44, $44, $44, $44, $44, $38, $00     ; U
.endmacro

; Pattern tables. Each tile is eight rows of bit plane 0, then eight of bit plane 1.
.segment "CHARS"
chr_start:
        .res 16, $00                                    ; $00 blank
        .byte $FF, $FF, $00, $00, $00, $00, $00, $00    ; $01 divider: a colour-3 line over a colour-1 line
        .byte $FF, $00, $00, $00, $00, $00, $00, $00
        .byte $FF, $00, $00, $00, $00, $00, $00, $00    ; $02 sprite-0 marker: one row
        .byte $00, $00, $00, $00, $00, $00, $00, $00
        .byte $3C, $42, $B1, $A1, $81, $81, $42, $3C    ; $03 ball: dark rim, body, highlight
        .byte $00, $3C, $7E, $7E, $7E, $7E, $3C, $00
        .byte $00, $00, $10, $00, $00, $00, $00, $00    ; $04 dim star
        .byte $00, $00, $00, $00, $00, $00, $00, $00
        .byte $00, $00, $00, $00, $00, $00, $00, $00    ; $05 grey star
        .byte $00, $00, $00, $00, $00, $02, $00, $00
        .byte $00, $00, $00, $10, $00, $00, $00, $00    ; $06 bright star with rays
        .byte $00, $00, $10, $38, $10, $00, $00, $00
        .byte $00, $40, $00, $00, $00, $04, $00, $00    ; $07 a dim and a white star
        .byte $00, $00, $00, $00, $00, $04, $00, $00
        .byte $21, $25, $B5, $FF, $FF, $AA, $00, $00    ; $08 grass
        .byte $00, $00, $00, $00, $00, $55, $FF, $FF
        .byte $82, $92, $B7, $FF, $FF, $55, $00, $00    ; $09 grass
        .byte $00, $00, $00, $00, $00, $AA, $FF, $FF
        .res 8, $00                                     ; $0A earth
        .res 8, $FF
        .byte $00, $04, $00, $00, $00, $40, $20, $00    ; $0B earth with pebbles
        .res 8, $FF
        .byte $00, $00, $30, $78, $78, $30, $00, $00    ; $0C earth with a stone
        .res 8, $FF
        .res 3 * 16, $00                                ; $0D-$0F
chr_font:
        font 0                                          ; $10-$1B
        .res 4 * 16, $00                                ; $1C-$1F
chr_big:
        font 1                                          ; $20-$4F
.assert chr_font - chr_start = TILE_FONT * 16, error, "small font misplaced"
.assert chr_big - chr_start = TILE_BIG * 16, error, "big font misplaced"
