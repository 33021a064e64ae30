; output: gg_standin.rom
; A stand-in for the Game Genie program, for the overlay's tests (the real one is the user's
; "gg.rom"). It waits a few frames, as the code screen would while the user types, then enters
; two fixed codes through the overlay's registers and starts the game:
;   slot 0: $9000 reads $AB, always;
;   slot 1: $9001 reads $CD while the game's byte there is $22;
;   slot 2: entered ($9002 -> $EE) but left disabled.
; The control byte is written inverted: bits 4-6 enable slots 0-2, bits 1-3 make a slot ignore
; its compare byte.

PPUSTATUS = $2002
CONTROL   = $8000
CONTROL_BITS = %00110010        ; slots 0 and 1 on, slot 0 without compare
WAIT_FRAMES = 5
STUB      = $0700

.segment "HEADER"
        .byte $4E, $45, $53, $1A
        .byte 1                  ; 16 KiB PRG
        .byte 1                  ; 8 KiB CHR
        .res 10, $00

.segment "CODE"
reset:
        sei
        cld
        ldx #$FF
        txs
        ldy #WAIT_FRAMES
wait:   bit PPUSTATUS
        bpl wait
        dey
        bne wait

        ldx #0
copy:   lda codes, x             ; $8001-$800C: address high, low, compare, value per slot
        sta CONTROL + 1, x
        inx
        cpx #12
        bne copy
        lda #<~CONTROL_BITS
        sta CONTROL
        ; Once the screen ends, $8000-$FFFF is the game's: the last steps run from RAM.
        ldx #0
stub:   lda start_game, x
        sta STUB, x
        inx
        cpx #start_game_end - start_game
        bne stub
        jmp STUB

start_game:
        .byte $A9, $00           ; lda #0
        .byte $8D, $00, $80      ; sta CONTROL: ends the code screen
        .byte $6C, $FC, $FF      ; jmp ($FFFC): the game's reset vector
start_game_end:

codes:
        .byte $10, $00, $00, $AB
        .byte $10, $01, $22, $CD
        .byte $10, $02, $00, $EE

nmi:
irq:
        rti

.segment "VECTORS"
        .addr nmi, reset, irq

.segment "CHARS"
        .res 16, $00             ; tile 0 blank
        .res 16, $FF             ; tile 1 solid
