; FME-07 (iNES 69) tone channel 0 at period 126, volume 15: the output flips every 16 x 127
; CPU cycles, CPU clock / (32 x 127) = 440.4 Hz.

SOUND_SELECT = $C000
SOUND_DATA   = $E000
PERIOD       = 126

.segment "HEADER"
        .byte $4E, $45, $53, $1A, 2, 1, $50, $40, 0, 0, 0, 0, 0, 0, 0, 0

.include "chip_tone.inc"

.macro set_register number, value
        lda #number
        sta SOUND_SELECT
        lda #value
        sta SOUND_DATA
.endmacro

.segment "CODE"
start_tone:
        set_register 0, <PERIOD
        set_register 1, >PERIOD
        set_register 8, 15
        set_register 7, $FE     ; tone 0 only
        rts

stop_tone:
        set_register 7, $FF
        rts
