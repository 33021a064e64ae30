; Shows which buttons of pad 1 are held: eight boxes in a row, lit while their button is down,
; in the order A, B, Select, Start, Up, Down, Left, Right. NROM-256, CHR ROM.
; Each box is 2 x 2 tiles with a one-tile gap, from tile column 4 on rows 14-15 (pixels 32-223,
; lines 112-127). The whole row is rewritten in every vblank.

PPUCTRL   = $2000
PPUMASK   = $2001
PPUSTATUS = $2002
PPUSCROLL = $2005
PPUADDR   = $2006
PPUDATA   = $2007
JOYPAD1   = $4016

TILE_OFF  = $01                 ; a hollow box quarter
TILE_ON   = $02                 ; a solid one
ROW_ADDR  = $2000 + 14 * 32 + 4

.include "test_program.inc"

        NROM_HEADER

.segment "ZEROPAGE"
pad:    .res 1
bits:   .res 1

.segment "CODE"
reset:
        START_CONSOLE
        WAIT_PPU_WARM

        CLEAR_NAMETABLE0

        lda #$3F                ; backdrop black, colour 1 white
        sta PPUADDR
        lda #$00
        sta PPUADDR
        lda #$0F
        sta PPUDATA
        lda #$30
        sta PPUDATA

        jsr draw_boxes
        lda #$80                ; NMI on
        sta PPUCTRL
idle:   jmp idle

nmi:
        pha
        txa
        pha
        tya
        pha
        jsr draw_boxes
        lda #%00001010          ; background on, left column included
        sta PPUMASK
        lda #0
        sta PPUSCROLL
        sta PPUSCROLL
        lda #$80
        sta PPUCTRL
        jsr read_pad
        pla
        tay
        pla
        tax
        pla
irq:    rti

; Rows 14 and 15: for each button two tiles, then a gap.
draw_boxes:
        ldy #0
@row:   bit PPUSTATUS
        lda #>ROW_ADDR
        sta PPUADDR
        tya
        asl a
        asl a
        asl a
        asl a
        asl a                   ; row offset: 32 bytes per row
        clc
        adc #<ROW_ADDR
        sta PPUADDR
        lda pad
        sta bits
        ldx #8
@box:   lda #TILE_OFF
        asl bits                ; A first
        bcc :+
        lda #TILE_ON
:       sta PPUDATA
        sta PPUDATA
        lda #0
        sta PPUDATA
        dex
        bne @box
        iny
        cpy #2
        bne @row
        rts

read_pad:
        lda #1
        sta JOYPAD1
        lsr a
        sta JOYPAD1
        ldx #8
:       lda JOYPAD1
        and #%00000011
        cmp #1
        rol pad                 ; A ends in bit 7
        dex
        bne :-
        rts

.segment "VECTORS"
        .word nmi, reset, irq

.segment "CHARS"
        .res 16, $00            ; tile 0: blank
        .byte $FF, $81, $81, $81, $81, $81, $81, $FF
        .res 8, $00             ; tile 1: a hollow square
        .res 8, $FF
        .res 8, $00             ; tile 2: a solid square
