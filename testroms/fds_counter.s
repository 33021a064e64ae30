; output: fds_counter.fds
; A disk game that keeps a counter on its disk: at every start it adds one to the count in its
; save file (file 2, loaded at $7000 with "CNT" before the count, then filler) and writes the file
; back through the BIOS stand-in. It reports through the test protocol: "count NN" in hex,
; result 0; or "write error N" (the BIOS's code), result 1; or "no save file", result 2. File 3
; has an ID above the boot ID and would overwrite the save file if it were loaded.
.include "fds_disk.inc"

STATUS  = $6000
MAGIC   = $6001
TEXT    = $6004
RUNNING = $80

BOOT_ID = 1
SAVE    = $7000
COUNT   = SAVE + 3
SAVE_FILE = 2                   ; its place in the file table
SAVE_SIZE = 512                 ; written back whole: longer than a frame at a byte per 150 cycles

.segment "HEADER"
        .byte "FDS", $1A, 1

.segment "SIDE0"
        disk_header 0, BOOT_ID, 4
        file_header 0, 0, "COUNTER", program, program_end - program, FILE_PROGRAM
        file_data $8000
program:
        lda #RUNNING
        sta STATUS
        lda #$DE
        sta MAGIC
        lda #$B0
        sta MAGIC+1
        lda #$61
        sta MAGIC+2
        ldx #2
:       lda SAVE,x
        cmp save_mark,x
        bne no_save
        dex
        bpl :-
        inc COUNT
        lda #SAVE_FILE
        jsr BIOS_WRITE_FILE
        bcs write_error
        ldx #0
:       lda counted,x
        sta TEXT,x
        inx
        cpx #6
        bne :-
        lda COUNT
        jsr put_hex
        lda #0
        jmp finish

write_error:
        pha
        ldx #0
:       lda write_failed,x
        sta TEXT,x
        inx
        cpx #12
        bne :-
        pla
        jsr put_hex
        lda #1
        jmp finish

no_save:
        ldx #0
:       lda missing,x
        sta TEXT,x
        inx
        cpx #13
        bne :-
        lda #2
finish:
        sta STATUS
idle:   jmp idle

; A as two hex digits at TEXT,x and on, then the end of the text.
put_hex:
        pha
        lsr a
        lsr a
        lsr a
        lsr a
        tay
        lda digits,y
        sta TEXT,x
        inx
        pla
        and #$0F
        tay
        lda digits,y
        sta TEXT,x
        lda #0
        sta TEXT+1,x
        rts

nothing:
        rti
save_mark:    .byte "CNT"
counted:      .byte "count "
write_failed: .byte "write error "
missing:      .byte "no save file", 0
digits:       .byte "0123456789ABCDEF"
program_end:
        file_end

        vectors_file 1, 0, nothing, program, nothing

        file_header 2, 1, "SAVE", SAVE, SAVE_SIZE, FILE_PROGRAM
        file_data SAVE
        .byte "CNT", 0
.repeat SAVE_SIZE - 4, i
        .byte <(i * 7 + 3)
.endrep
        file_end

        file_header 3, 2, "EXTRA", SAVE, 4, FILE_PROGRAM
        file_data SAVE
        .byte "XXX", $EE
        file_end
