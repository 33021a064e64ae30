; VRC6 (iNES 24) pulse 1 at period 253, duty 3 (sounding on steps 4-15, three quarters of the
; time), volume 15: CPU clock / (16 x 254) = 440.4 Hz.

PULSE1_CONTROL = $9000
PULSE1_LOW     = $9001
PULSE1_HIGH    = $9002          ; bit 7 enables
PERIOD         = 253

.segment "HEADER"
        .byte $4E, $45, $53, $1A, 2, 1, $80, $10, 0, 0, 0, 0, 0, 0, 0, 0

.include "chip_tone.inc"

.segment "CODE"
start_tone:
        lda #$3F
        sta PULSE1_CONTROL
        lda #<PERIOD
        sta PULSE1_LOW
        lda #$80 | (PERIOD >> 8)
        sta PULSE1_HIGH
        rts

stop_tone:
        lda #0
        sta PULSE1_HIGH
        rts
