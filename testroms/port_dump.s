; Shows what the controller ports answer: in the vblank of frame 10 (counted from the first NMI)
; it strobes $4016 (1, then 0) and reads $4016 ten times, then $4017 ten times, keeping bits 0-4
; of each read. It writes them as hex at $6004, "4016: 01 00 ...", then "4017: ...", and the
; result 0 at $6000. NROM-256, CHR ROM, nothing drawn.

PPUCTRL   = $2000
JOYPAD1   = $4016
JOYPAD2   = $4017
STATUS    = $6000
TEXT      = $6004

READS     = 10
DUMP_AT   = 10

.include "test_program.inc"

        NROM_HEADER

.segment "ZEROPAGE"
frame:     .res 1
out_index: .res 1

.segment "BSS"
values:    .res READS * 2         ; $4016 reads, then $4017 reads

.segment "CODE"
reset:
        START_CONSOLE
        stx frame
        RESULT_RUNNING
        lda #$80                ; NMI on
        sta PPUCTRL
wait:   lda frame
        cmp #DUMP_AT
        bcc wait

        lda #1
        sta JOYPAD1
        lda #0
        sta JOYPAD1
        ldx #0
:       lda JOYPAD1
        and #$1F
        sta values, x
        inx
        cpx #READS
        bne :-
:       lda JOYPAD2
        and #$1F
        sta values, x
        inx
        cpx #READS * 2
        bne :-

        ldy #0                  ; "4016: " then the first ten as hex
        sty out_index
        lda #'6'
        jsr print_port
        ldx #0
        jsr print_values
        lda #'7'
        jsr print_port
        ldx #READS
        jsr print_values
        ldy out_index
        lda #0
        sta TEXT, y
        sta STATUS
forever:
        jmp forever

; "401" and the digit in A, then ":".
print_port:
        pha
        lda #'4'
        jsr put
        lda #'0'
        jsr put
        lda #'1'
        jsr put
        pla
        jsr put
        lda #':'
        jmp put

; READS values from values + X, each as " xx", then a line end.
print_values:
        ldy #READS
@next:  lda #' '
        jsr put
        lda values, x
        lsr a
        lsr a
        lsr a
        lsr a
        jsr put_hex
        lda values, x
        and #$0F
        jsr put_hex
        inx
        dey
        bne @next
        lda #10
        jmp put

put_hex:
        cmp #10
        bcc :+
        adc #'a' - '0' - 10 - 1 ; carry is set
:       adc #'0'
        ; falls through

; Appends A to the text; keeps X and Y.
put:
        sty save_y
        ldy out_index
        sta TEXT, y
        inc out_index
        ldy save_y
        rts

nmi:
        inc frame
irq:    rti

.segment "BSS"
save_y:    .res 1

.segment "VECTORS"
        .word nmi, reset, irq

.segment "CHARS"
        .res 16, $00
