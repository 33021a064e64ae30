; MMC5 (iNES 5) pulse 1 at period 253, duty 1 (two of eight steps: a quarter of the time),
; volume 15:
; CPU clock / (16 x 254) = 440.4 Hz.

PULSE1_CONTROL = $5000
PULSE1_LOW     = $5002
PULSE1_HIGH    = $5003          ; sets the pulse running
SOUND_ENABLE   = $5015
PERIOD         = 253

.segment "HEADER"
        .byte $4E, $45, $53, $1A, 2, 1, $50, $00, 0, 0, 0, 0, 0, 0, 0, 0

.include "chip_tone.inc"

.segment "CODE"
start_tone:
        lda #$01
        sta SOUND_ENABLE
        lda #$7F
        sta PULSE1_CONTROL
        lda #<PERIOD
        sta PULSE1_LOW
        lda #>PERIOD
        sta PULSE1_HIGH
        rts

stop_tone:
        lda #0
        sta SOUND_ENABLE
        rts
