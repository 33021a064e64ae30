; A game for the cheat tests. It keeps a life count in RAM ($0300), starting at 3, and takes one
; life at each of the first three vblanks; then it reports, through the $6000 protocol:
;   "L=ll R=rr S=ss" with ll the lives left, rr the byte read at $9000 (ROM: $11) and ss the byte
;   read at $9001 (ROM: $22), and result code 0.
; Without cheats that is "L=00 R=11 S=22". A RAM cheat on $0300 is poked before every frame, so it
; shows as its value less one; read substitutes at $9000/$9001 show as what they return.

PPUCTRL   = $2000
PPUMASK   = $2001
PPUSTATUS = $2002
RESULT    = $6000
TEXT      = $6004
LIVES     = $0300

.segment "HEADER"
        .byte $4E, $45, $53, $1A ; "NES" and the end-of-file mark
        .byte 2                  ; 2 x 16 KiB PRG
        .byte 1                  ; 1 x 8 KiB CHR
        .byte $00                ; horizontal mirroring, mapper 0
        .byte $00
        .res 8, $00

.segment "CODE"
reset:
        sei
        cld
        ldx #$FF
        txs
        inx
        stx PPUCTRL
        stx PPUMASK
        lda #$80                 ; running, then the signature
        sta RESULT
        lda #$DE
        sta RESULT + 1
        lda #$B0
        sta RESULT + 2
        lda #$61
        sta RESULT + 3
        lda #3
        sta LIVES

        ldy #3
wait:   bit PPUSTATUS
        bpl wait
        lda LIVES
        beq :+
        dec LIVES
:       dey
        bne wait

        ldx #0
        lda #'L'
        ldy LIVES
        jsr field
        lda #'R'
        ldy $9000
        jsr field
        lda #'S'
        ldy $9001
        jsr field
        dex                      ; the last field's space ends the text
        lda #0
        sta TEXT, x
        sta RESULT
forever:
        jmp forever

; Appends "<A>=<Y in hex> " at TEXT + X.
field:
        sta TEXT, x
        inx
        lda #'='
        sta TEXT, x
        inx
        tya
        lsr
        lsr
        lsr
        lsr
        jsr digit
        tya
        and #$0F
        jsr digit
        lda #' '
        sta TEXT, x
        inx
        rts
digit:
        cmp #10
        bcc :+
        adc #'a' - '0' - 10 - 1  ; carry is set
:       adc #'0'
        sta TEXT, x
        inx
        rts

nmi:
irq:
        rti

.segment "TARGET"
        .byte $11, $22

.segment "VECTORS"
        .addr nmi, reset, irq
