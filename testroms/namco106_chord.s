; Namco 106 (iNES 19) with all eight channels keyed: the same 16-sample pulse on each, at
; volume 7, at eight frequencies. With eight channels each one steps every 120 half CPU
; cycles. It plays on for good: a load for the sound path's benchmark.

SOUND_DATA    = $4800
SOUND_ADDRESS = $F800           ; bit 7: the address steps after each access

.segment "HEADER"
        .byte $4E, $45, $53, $1A, 2, 1, $30, $10, 0, 0, 0, 0, 0, 0, 0, 0

.include "chip_tone.inc"
.include "namco106_wave.inc"

.segment "RODATA"
; Frequency bits 0-7 and 8-15 of channels 0-7.
frequency_low:  .byte $00, $40, $80, $C0, $00, $40, $80, $C0
frequency_high: .byte $60, $6C, $78, $84, $90, $9C, $A8, $B4

.segment "CODE"
start_tone:
        jsr load_pulse_wave
        lda #$80 | $40
        sta SOUND_ADDRESS
        ldx #0
@voice: lda frequency_low, x
        sta SOUND_DATA          ; +0
        lda #0
        sta SOUND_DATA          ; +1
        lda frequency_high, x
        sta SOUND_DATA          ; +2
        lda #0
        sta SOUND_DATA          ; +3
        lda #$E0 | (4 << 2)
        sta SOUND_DATA          ; +4: keyed on, 16 samples
        lda #0
        sta SOUND_DATA          ; +5
        sta SOUND_DATA          ; +6: wave at sample 0
        lda #$07                ; volume 7: the eight together stay within the output's range
        cpx #7
        bne :+
        ora #$70                ; channel 7's volume byte also says: eight channels
:       sta SOUND_DATA          ; +7
        inx
        cpx #8
        bne @voice
        rts

; The chord never stops.
stop_tone:
        rts
