; The Zapper on port 2, end to end: a white box on black, and the light sensor and the trigger
; watched by frame. NROM-256, CHR ROM. The box covers tile columns 12-19 and rows 12-17
; (pixels 96-159, lines 96-143).
; Through every frame the program polls $4017 and notes whether bit 3 went low (light). It
; expects the aim inside the box during frames 20-49, outside it during frames 80-109, and the
; trigger (bit 4) pulled at some frame of 120-169; frames count NMIs from the first one.
; At frame 170 it writes what it saw as text at $6004, "light inside: yes/no",
; "light outside: yes/no", "trigger: yes/no", and the result at $6000: 0 when it saw light
; inside, none outside and the trigger, otherwise 1.

PPUCTRL   = $2000
PPUMASK   = $2001
PPUSCROLL = $2005
PPUADDR   = $2006
PPUDATA   = $2007
JOYPAD2   = $4017
STATUS    = $6000
TEXT      = $6004

BOX_ADDR  = $2000 + 12 * 32 + 12
BOX_ROWS  = 6
BOX_TILES = 8

LIGHT_BIT   = %00001000           ; 0 while the sensor sees light
TRIGGER_BIT = %00010000           ; 1 while the trigger is pulled

.include "test_program.inc"

        NROM_HEADER

.segment "ZEROPAGE"
frame:        .res 1            ; NMIs so far, stops at 255
nmi_seen:     .res 1            ; set by the NMI handler
seen_light:   .res 1            ; light during the frame just polled
lit_inside:   .res 1
lit_outside:  .res 1
pulled:       .res 1
text_ptr:     .res 2
out_index:    .res 1

.segment "CODE"
reset:
        START_CONSOLE
        stx frame
        stx lit_inside
        stx lit_outside
        stx pulled
        RESULT_RUNNING
        WAIT_PPU_WARM

        CLEAR_NAMETABLE0

        ldy #0                  ; the box: BOX_ROWS rows of BOX_TILES solid tiles
@row:   lda box_rows_high, y
        sta PPUADDR
        lda box_rows_low, y
        sta PPUADDR
        lda #1
        ldx #BOX_TILES
:       sta PPUDATA
        dex
        bne :-
        iny
        cpy #BOX_ROWS
        bne @row

        lda #$3F                ; backdrop black, colour 1 white
        sta PPUADDR
        lda #$00
        sta PPUADDR
        lda #$0F
        sta PPUDATA
        lda #$30
        sta PPUDATA

        lda #0
        sta PPUSCROLL
        sta PPUSCROLL
        lda #%00001010          ; background on, left column included
        sta PPUMASK
        lda #$80                ; NMI on
        sta PPUCTRL

; One pass a frame: poll the sensor until the NMI, then look at the trigger once in vblank.
main:
        lda #0
        sta nmi_seen
        sta seen_light
@poll:  lda JOYPAD2
        and #LIGHT_BIT
        bne :+
        lda #1
        sta seen_light
:       lda nmi_seen
        beq @poll

        lda frame
        cmp #20
        bcc @done
        cmp #50
        bcs :+
        lda seen_light          ; frames 20-49: the aim is inside
        ora lit_inside
        sta lit_inside
        jmp @done
:       cmp #80
        bcc @done
        cmp #110
        bcs :+
        lda seen_light          ; frames 80-109: outside
        ora lit_outside
        sta lit_outside
        jmp @done
:       cmp #120
        bcc @done
        cmp #170
        bcs report
        lda JOYPAD2             ; frames 120-169: the trigger
        and #TRIGGER_BIT
        beq @done
        lda #1
        sta pulled
@done:  jmp main

report:
        lda #0
        sta out_index
        lda #<text_inside
        ldy #>text_inside
        jsr print
        lda lit_inside
        jsr print_yes_no
        lda #<text_outside
        ldy #>text_outside
        jsr print
        lda lit_outside
        jsr print_yes_no
        lda #<text_trigger
        ldy #>text_trigger
        jsr print
        lda pulled
        jsr print_yes_no
        ldx out_index
        lda #0
        sta TEXT, x
        lda lit_outside         ; pass: light inside, none outside, the trigger
        eor #1
        and lit_inside
        and pulled
        eor #1
        sta STATUS
forever:
        jmp forever

; A = 1: "yes\n", else "no\n".
print_yes_no:
        cmp #0
        beq :+
        lda #<text_yes
        ldy #>text_yes
        jmp print
:       lda #<text_no
        ldy #>text_no
        ; falls through

; Appends the zero-terminated text at A (low), Y (high) to the output.
print:
        sta text_ptr
        sty text_ptr + 1
        ldy #0
        ldx out_index
:       lda (text_ptr), y
        beq :+
        sta TEXT, x
        inx
        iny
        bne :-
:       stx out_index
        rts

nmi:
        pha
        lda frame
        cmp #$FF
        beq :+
        inc frame
:       lda #1
        sta nmi_seen
        pla
irq:    rti

.segment "RODATA"
box_rows_high:
        .repeat BOX_ROWS, i
        .byte >(BOX_ADDR + i * 32)
        .endrepeat
box_rows_low:
        .repeat BOX_ROWS, i
        .byte <(BOX_ADDR + i * 32)
        .endrepeat
text_inside:  .byte "light inside: ", 0
text_outside: .byte "light outside: ", 0
text_trigger: .byte "trigger: ", 0
text_yes:     .byte "yes", 10, 0
text_no:      .byte "no", 10, 0

.segment "VECTORS"
        .word nmi, reset, irq

.segment "CHARS"
        .res 16, $00            ; tile 0: blank
        .res 8, $FF
        .res 8, $00             ; tile 1: solid colour 1
