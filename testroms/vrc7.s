; A test tone for the VRC7's FM channels: channel 0 plays the user instrument, set up as a plain
; sine (the modulator never leaves its attack at rate 0, so it stays silent; the carrier attacks
; at once and holds full level), for TONE_FRAMES frames; then it is keyed off and everything is
; silent for REST_FRAMES frames, over and over. The NMI handler counts the frames.
; fnum 256, block 4, carrier ML 1 (multiplier 2): a phase step of (256 x 2 << 4) >> 2 = 2048 of
; 2^18 per FM sample; the chip gives a sample every 36 CPU cycles, so the tone is
; 1789772.72 / 36 x 2048 / 262144 = 388.4 Hz on NTSC.

PPUCTRL   = $2000
FM_ADDRESS  = $9010
FM_DATA     = $9030

TONE_FRAMES = 30
REST_FRAMES = 30
FNUM        = 256
BLOCK       = 4
KEY_OFF     = (BLOCK << 1) | (FNUM >> 8)
KEY_ON      = KEY_OFF | $10

.include "quiet_start.inc"

.segment "HEADER"
        .byte $4E, $45, $53, $1A ; "NES" and the end-of-file mark
        .byte 2                  ; 2 x 16 KiB PRG
        .byte 1                  ; 1 x 8 KiB CHR
        .byte $50                ; mapper 85 (low nibble 5), horizontal mirroring
        .byte $50                ; mapper 85 (high nibble 5)
        .res 8, $00

.segment "ZEROPAGE"
frames_left:  .res 1            ; NMIs until the next change
tone_on:      .res 1            ; 1 while the channel is keyed on

.segment "CODE"
reset:
        QUIET_START

        ldx #0                  ; the user instrument, registers $00-$07
:       stx FM_ADDRESS
        jsr wait
        lda instrument, x
        sta FM_DATA
        jsr wait
        inx
        cpx #8
        bne :-
        ldx #$10                ; channel 0: fnum bits 0-7
        lda #<FNUM
        jsr write
        ldx #$30                ; user instrument (0), volume 0: full level
        lda #$00
        jsr write
        jsr start_tone
        lda #$80                ; an NMI every vblank counts the frames
        sta PPUCTRL
idle:   jmp idle

nmi:
        pha
        txa
        pha
        dec frames_left
        bne @done
        lda tone_on
        beq @sound
        ldx #$20                ; key off: the carrier releases at its rate 8
        lda #KEY_OFF
        jsr write
        lda #0
        sta tone_on
        lda #REST_FRAMES
        sta frames_left
        jmp @done
@sound: jsr start_tone
@done:  pla
        tax
        pla
irq:    rti

start_tone:
        ldx #$20
        lda #KEY_ON
        jsr write
        lda #1
        sta tone_on
        lda #TONE_FRAMES
        sta frames_left
        rts

; Register X of the FM core gets A.
write:
        stx FM_ADDRESS
        jsr wait
        sta FM_DATA
        ; fall through: the chip wants time after a data write too
wait:
        nop
        nop
        nop
        rts

.segment "RODATA"
; Modulator: ML 1, TL 63, attack rate 0 (never leaves its attack: silent).
; Carrier: sustained envelope (EG), ML 1, attack rate 15, decay rate 0, sustain level 0, release 8.
instrument:
        .byte $01               ; $00 modulator AM PM EG KR ML
        .byte $21               ; $01 carrier AM PM EG KR ML
        .byte $3F               ; $02 modulator KL, TL
        .byte $00               ; $03 carrier KL, WF bits, feedback
        .byte $0F               ; $04 modulator AR, DR
        .byte $F0               ; $05 carrier AR, DR
        .byte $0F               ; $06 modulator SL, RR
        .byte $08               ; $07 carrier SL, RR

.segment "VECTORS"
        .addr nmi, reset, irq
