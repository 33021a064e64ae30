; Namco 106 (iNES 19) channel 7 alone, volume 15, a 16-sample pulse (four samples of 15,
; twelve of 0) stepped at frequency 3867: with one channel the chip steps it every 15 half CPU
; cycles, so 2 x CPU clock / 15 x 3867 / 2^17 / 16 = 440.0 Hz.

SOUND_DATA    = $4800
SOUND_ADDRESS = $F800           ; bit 7: the address steps after each access
FREQUENCY     = 3867

.segment "HEADER"
        .byte $4E, $45, $53, $1A, 2, 1, $30, $10, 0, 0, 0, 0, 0, 0, 0, 0

.include "chip_tone.inc"
.include "namco106_wave.inc"

.segment "RODATA"
; Sound RAM $78-$7F: channel 7's registers.
voice:  .byte <FREQUENCY, 0, >FREQUENCY, 0
        .byte $E0 | (4 << 2)    ; keyed on, length code 4: (8 - 4) x 4 = 16 samples
        .byte 0, 0              ; wave at sample 0
        .byte $0F               ; one active channel, volume 15

.segment "CODE"
start_tone:
        jsr load_pulse_wave
        lda #$80 | $78
        sta SOUND_ADDRESS
        ldx #0
:       lda voice, x
        sta SOUND_DATA
        inx
        cpx #8
        bne :-
        rts

stop_tone:
        lda #$7F
        sta SOUND_ADDRESS
        lda #$00                ; volume 0
        sta SOUND_DATA
        rts
