; The ways a game waits for its next frame, one after another: spinning on a frame counter in
; work RAM (zero page, absolute, a mirror, indexed across a page), on a flag read with BIT, on
; $2002 itself, through a JMP back, on a JMP to itself left by the frame interrupt, with a looping
; DMC sample taking cycles, and a plain count-down delay. Each way lasts eight frames; a delay
; that grows with the frame count moves the start of every wait against the NMI. Nothing is
; drawn: the sound unit's levels, cycle by cycle, show where the CPU's time went.

PPUCTRL   = $2000
PPUSTATUS = $2002
DMC_FREQ  = $4010
DMC_START = $4012
DMC_LENGTH = $4013
CHANNELS  = $4015
APUFRAME  = $4017
PULSE1_CONTROL = $4000
PULSE1_LOW     = $4002
PULSE1_HIGH    = $4003
VRC4_LATCH_LOW  = $F000         ; VRC4 (mapper 23) interrupt counter
VRC4_LATCH_HIGH = $F001
VRC4_CONTROL    = $F002
VRC4_ACK        = $F003

.include "quiet_start.inc"

.segment "HEADER"
        .byte $4E, $45, $53, $1A ; "NES" and the end-of-file mark
        .byte 2                  ; 2 x 16 KiB PRG
        .byte 1                  ; 1 x 8 KiB CHR
.ifdef VRC4_IRQ
        .byte $70                ; horizontal mirroring, mapper 23: power maps the banks in order
        .byte $10
.else
        .byte $00                ; horizontal mirroring, mapper 0
        .byte $00
.endif
        .res 8, $00

.segment "ZEROPAGE"
frames:    .res 1               ; NMIs so far
seen:      .res 1               ; the frame count the wait started from
flag:      .res 1               ; bit 7 set by the NMI
irqs:      .res 1               ; frame interrupts taken

.segment "CODE"
reset:
        QUIET_START
        lda #%10111111          ; pulse 1: a steady tone, so the levels move every cycle
        sta PULSE1_CONTROL
        lda #$80
        sta PULSE1_LOW
        lda #$08
        sta PULSE1_HIGH
        lda #$01
        sta CHANNELS
        lda #$80
        sta PPUCTRL

main:
        ldy frames              ; a delay of 5 x (frames + 1) cycles
@delay: dey
        bne @delay
        lda frames
        sta seen
        lsr a
        lsr a
        lsr a
        and #7
        asl a
        tax
        lda ways+1,x
        pha
        lda ways,x
        pha
        rts                     ; to the way for this frame, less one

ways:
        .word zero_page-1, absolute_mirror-1, indexed_across-1, bit_flag-1
        .word with_frame_irq-1, with_dmc-1, status_and_jump-1, arithmetic-1

zero_page:
        lda seen
:       cmp frames
        beq :-
        jmp main

absolute_mirror:
:       lda a:frames+$0800      ; work RAM through its first mirror
        cmp seen
        beq :-
        jmp main

indexed_across:
        ldx #$20
:       lda $C0F0,x             ; program bytes; the index carries into the next page
        ldy frames
        cpy seen
        beq :-
        jmp main

bit_flag:
        lda #0
        sta flag
:       bit flag
        bpl :-
        jmp main

with_frame_irq:
.ifdef VRC4_IRQ
        lda #$0F                ; latch $FF: an interrupt every 341/3 cycles
        sta VRC4_LATCH_LOW
        sta VRC4_LATCH_HIGH
        lda #%00000011          ; on, and on again after each acknowledge
        sta VRC4_CONTROL
.else
        lda #$00                ; four-step sequence with its interrupt
        sta APUFRAME
.endif
        cli
spin:   jmp spin                ; the interrupt handler steps over this
        sei
.ifdef VRC4_IRQ
        lda #$00
        sta VRC4_CONTROL
.else
        lda #$40
        sta APUFRAME
.endif
:       lda frames
        cmp seen
        beq :-
        jmp main

with_dmc:
        lda #$4F                ; looping, the fastest rate
        sta DMC_FREQ
        lda #$00                ; the sample at $C000
        sta DMC_START
        lda #$10
        sta DMC_LENGTH
        lda #$11
        sta CHANNELS
:       ldx frames
        cpx seen
        beq :-
        lda #$01
        sta CHANNELS
        jmp main

status_and_jump:
:       bit PPUSTATUS           ; a read that acts: never skipped
        bpl :-
:       lda frames
        cmp seen
        bne :+
        jmp :-
:       jmp main

arithmetic:
:       clc
        lda frames
        adc #0
        tsx
        txs
        cmp seen
        beq :-
        jmp main

nmi:
        inc frames
        pha
        lda #$80
        sta flag
        pla
        rti

irq:
        pha
        txa
        pha
.ifdef VRC4_IRQ
        sta VRC4_ACK
        inc irqs
        lda irqs                ; the tone's volume follows the count: the sound shows when
        and #$0F                ; each interrupt was taken
        ora #%10110000
        sta PULSE1_CONTROL
        lda frames
        cmp seen
        beq @done               ; spin on until the frame is over
.else
        lda CHANNELS            ; acknowledges the frame interrupt
        inc irqs
.endif
        tsx                     ; the pushed PC is at S+4 and S+5
        lda $0104,x
        cmp #<spin
        bne @done
        lda $0105,x
        cmp #>spin
        bne @done
        lda #<(spin + 3)        ; return past the JMP
        sta $0104,x
        lda #>(spin + 3)
        sta $0105,x
@done:  pla
        tax
        pla
        rti

.segment "VECTORS"
        .word nmi, reset, irq
