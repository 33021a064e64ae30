; A test tone for the sound path: pulse 1 plays a steady square wave for TONE_FRAMES frames,
; then everything is silent for REST_FRAMES frames, over and over. The NMI handler counts the
; frames; nothing is drawn.
; The pulse's timer runs at half the CPU clock and its duty sequencer has eight steps, so the
; tone is CPU clock / (16 x (PERIOD + 1)): 1789772.72 / 4064 = 440.4 Hz on NTSC.

PPUCTRL   = $2000
PULSE1_CONTROL = $4000
PULSE1_SWEEP   = $4001
PULSE1_LOW     = $4002
PULSE1_HIGH    = $4003
CHANNELS       = $4015

PERIOD      = 253
TONE_FRAMES = 30
REST_FRAMES = 30

; Duty 50 % (bits 7-6 = 2: four of eight steps high), length counter halted, constant volume 15.
PULSE_CONTROL = %10111111
; Sweep off, negate set: the sweep unit never mutes the channel for overflow.
PULSE_SWEEP   = %00001000
; Period bits 8-10, and any length (the counter is halted).
PULSE_HIGH    = (PERIOD >> 8) | (1 << 3)

.include "quiet_start.inc"

.segment "HEADER"
        .byte $4E, $45, $53, $1A ; "NES" and the end-of-file mark
        .byte 2                  ; 2 x 16 KiB PRG
        .byte 1                  ; 1 x 8 KiB CHR
        .byte $00                ; horizontal mirroring, mapper 0
        .byte $00
        .res 8, $00

.segment "ZEROPAGE"
frames_left:  .res 1            ; NMIs until the next change
tone_on:      .res 1            ; 1 while pulse 1 sounds

.segment "CODE"
reset:
        QUIET_START

        lda #PULSE_CONTROL
        sta PULSE1_CONTROL
        lda #PULSE_SWEEP
        sta PULSE1_SWEEP
        lda #<PERIOD
        sta PULSE1_LOW
        jsr start_tone
        lda #$80                ; an NMI every vblank counts the frames
        sta PPUCTRL
idle:   jmp idle

nmi:
        pha
        dec frames_left
        bne @done
        lda tone_on
        beq @sound
        lda #0                  ; disabling the channel clears its length counter: silence
        sta CHANNELS
        sta tone_on
        lda #REST_FRAMES
        sta frames_left
        jmp @done
@sound: jsr start_tone
@done:  pla
irq:    rti

; Enables pulse 1 and loads its length counter; the write to the high period byte also
; restarts the duty sequence.
start_tone:
        lda #$01
        sta CHANNELS
        lda #PULSE_HIGH
        sta PULSE1_HIGH
        lda #1
        sta tone_on
        lda #TONE_FRAMES
        sta frames_left
        rts

.segment "VECTORS"
        .addr nmi, reset, irq
