; output: fds_bios.rom
; A Disk System BIOS of our own, for the tests: 8 KiB at $E000. At reset it waits for a disk,
; reads the side's file table through the drive and loads every file whose ID is at most the
; boot ID of the disk header: kind 0 into program RAM, kinds 1 and 2 through the PPU. Then it
; hands NMI and IRQ to the game and starts it through ($DFFC).
;
; Calls for disk programs, at fixed addresses:
;   $E000 BOOT        load the boot files of the side in the drive and start it (does not return)
;   $E003 WRITE_FILE  A = the file's place in the side's table (from 0): rewrites that file's data
;                     from its load address in program RAM. Returns C clear and A = 0 when done,
;                     C set and A = an error code otherwise. Call it with the PPU's NMI off;
;                     it returns with IRQs masked (I set).
; $0100 bit 7 set: NMI goes to ($DFFA); $0101 bit 7 set: IRQ goes to ($DFFE). Clear, the BIOS
; keeps them (NMI returns at once, IRQ moves a disk byte).
;
; The drive moves one byte about every 150 CPU cycles. A block starts with its code byte; the
; BIOS reads the two CRC bytes after each block and then stops the transfer, which steps the head
; back over them (an image holds no CRC). Writing, the first two bytes sent (gap end and start
; mark) never reach the image, and the block code and data land where the block was.
;
; Error codes: 1 the disk header block is missing, 2 the file count block, 3 a file header,
; 4 a file's data block, 5 no such file.

PPUCTRL   = $2000
PPUMASK   = $2001
PPUSTATUS = $2002
PPUADDR   = $2006
PPUDATA   = $2007
APU_DMC   = $4010
IO_ENABLE = $4023
DISK_WRITE  = $4024
DISK_CTRL   = $4025
DISK_READ   = $4031
DRIVE_STATE = $4032
APU_FRAME   = $4017

NMI_MODE = $0100
IRQ_MODE = $0101
GAME_NMI   = $DFFA
GAME_RESET = $DFFC
GAME_IRQ   = $DFFE

; $4025
MOTOR    = %00000001            ; set: the motor turns
REWIND   = %00000010            ; set: the head goes back to the start
READ     = %00000100            ; clear: write
CTRL_ON  = %00100000            ; always set by disk programs
TRANSFER = %01000000
BYTE_IRQ = %10000000
IDLE     = CTRL_ON | READ | MOTOR
READING  = IDLE | TRANSFER | BYTE_IRQ
WRITING  = CTRL_ON | MOTOR | TRANSFER | BYTE_IRQ

; $4032
NO_DISK   = %00000001
NOT_READY = %00000010

HEADER_SIZE  = 56               ; block 1, with its code byte
BOOT_ID_AT   = 25               ; offset of the boot ID in block 1
KIND_SKIP    = $FF              ; a file's data read past, not kept

.segment "ZEROPAGE"
in_byte:    .res 1              ; the last byte the drive gave
out_byte:   .res 1              ; the byte sent at the next transfer
ready:      .res 1              ; set by the IRQ when a byte moved
boot_id:    .res 1
files_left: .res 1
pointer:    .res 2              ; load address of the current file
count:      .res 2              ; bytes of it still to move
kind:       .res 1
file_id:    .res 1
target:     .res 1              ; WRITE_FILE's file
expected:   .res 1              ; the code of the block being opened
saved_nmi:  .res 1
saved_irq:  .res 1

.segment "CODE"
        jmp boot                ; $E000
        jmp write_file          ; $E003

reset:
        sei
        cld
        ldx #$FF
        txs
        lda #$40                ; no frame interrupt from the sound unit: IRQ is the drive's
        sta APU_FRAME
        lda #0
        sta PPUCTRL
        sta PPUMASK
        sta APU_DMC             ; nor from the sample channel
        ; Two frames for the PPU to wake.
        bit PPUSTATUS
:       bit PPUSTATUS
        bpl :-
:       bit PPUSTATUS
        bpl :-
boot:
        sei
        ldx #$FF
        txs
        lda #0
        sta NMI_MODE
        sta IRQ_MODE
        sta PPUCTRL
        sta PPUMASK
        jsr load_boot_files
        bcs failed
        lda #$C0
        sta NMI_MODE
        sta IRQ_MODE
        jmp (GAME_RESET)
failed:
        sta $0102               ; the error code, for a look with a debugger
:       jmp :-

nmi:
        bit NMI_MODE
        bmi @game
        rti
@game:  jmp (GAME_NMI)

; The drive's byte: send out_byte (ignored while reading), take the byte read.
irq:
        bit IRQ_MODE
        bmi @game
        pha
        lda out_byte
        sta DISK_WRITE
        lda DISK_READ
        sta in_byte
        lda #1
        sta ready
        pla
        rti
@game:  jmp (GAME_IRQ)

; Waits for a disk, rewinds it and turns the motor on.
start_disk:
:       lda DRIVE_STATE
        and #NO_DISK
        bne :-
        lda #$83                ; disk and sound registers on
        sta IO_ENABLE
        lda #IDLE | REWIND
        sta DISK_CTRL
        lda #IDLE
        sta DISK_CTRL
:       lda DRIVE_STATE
        and #NOT_READY
        bne :-
        rts

stop_disk:
        sei
        lda #CTRL_ON | READ     ; motor off
        sta DISK_CTRL
        rts

; A = the block code expected: starts the transfer and checks the block's first byte. C set when
; it is another block.
begin_block:
        sta expected
        lda #0
        sta ready
        lda #READING
        sta DISK_CTRL
        cli
        jsr next_byte
        cmp expected
        bne :+
        clc
        rts
:       sec
        rts

; Waits for the next byte moved by the IRQ; returns it in A. Keeps X and Y.
next_byte:
:       lda ready
        beq :-
        lda #0
        sta ready
        lda in_byte
        rts

; Reads the block's two CRC bytes and stops; the head steps back to the next block's start.
end_block:
        jsr next_byte
        jsr next_byte
        lda #IDLE
        sta DISK_CTRL
        rts

; C set when count is 0; otherwise count -= 1.
take_one:
        lda count
        ora count+1
        bne :+
        sec
        rts
:       lda count
        bne :+
        dec count+1
:       dec count
        clc
        rts

; Blocks 1 and 2: the boot ID and the file count. C set, A = error, when they are not there.
read_disk_header:
        lda #1
        jsr begin_block
        bcc :+
        lda #1
        rts
:       ldx #1
@header:
        jsr next_byte
        cpx #BOOT_ID_AT
        bne :+
        sta boot_id
:       inx
        cpx #HEADER_SIZE
        bne @header
        jsr end_block
        lda #2
        jsr begin_block
        bcc :+
        lda #2
        rts
:       jsr next_byte
        sta files_left
        jsr end_block
        clc
        rts

; Block 3: file ID, load address, size and kind. C set, A = 3, when it is not there.
read_file_header:
        lda #3
        jsr begin_block
        bcc :+
        lda #3
        rts
:       jsr next_byte           ; file number
        jsr next_byte
        sta file_id
        ldx #8                  ; the name
:       jsr next_byte
        dex
        bne :-
        jsr next_byte
        sta pointer
        jsr next_byte
        sta pointer+1
        jsr next_byte
        sta count
        jsr next_byte
        sta count+1
        jsr next_byte
        sta kind
        jsr end_block
        clc
        rts

; Block 4 of the file just named: into program RAM (kind 0), through the PPU (kinds 1 and 2) or
; nowhere (KIND_SKIP). C set, A = 4, when it is not there.
read_file_data:
        lda #4
        jsr begin_block
        bcc :+
        lda #4
        rts
:       lda kind
        beq @ram
        cmp #KIND_SKIP
        beq @skip
        bit PPUSTATUS
        lda pointer+1
        sta PPUADDR
        lda pointer
        sta PPUADDR
@ppu:   jsr take_one
        bcs @done
        jsr next_byte
        sta PPUDATA
        jmp @ppu
@ram:   ldy #0
@ram_byte:
        jsr take_one
        bcs @done
        jsr next_byte
        sta (pointer),y
        inc pointer
        bne @ram_byte
        inc pointer+1
        jmp @ram_byte
@skip:  jsr take_one
        bcs @done
        jsr next_byte
        jmp @skip
@done:  jsr end_block
        clc
        rts

; Every file of the side in the drive with an ID at most the boot ID. C set, A = error, on failure.
load_boot_files:
        jsr start_disk
        jsr read_disk_header
        bcs @out
@file:  lda files_left
        beq @out                ; C clear from the compare
        jsr read_file_header
        bcs @out
        lda boot_id
        cmp file_id
        bcs :+                  ; file ID <= boot ID: keep it
        lda #KIND_SKIP
        sta kind
:       jsr read_file_data
        bcs @out
        dec files_left
        jmp @file
@out:   php
        pha
        jsr stop_disk
        pla
        plp
        rts

write_file:
        sta target
        lda NMI_MODE
        sta saved_nmi
        lda IRQ_MODE
        sta saved_irq
        lda #0
        sta NMI_MODE
        sta IRQ_MODE
        jsr start_disk
        jsr read_disk_header
        bcs @out
        lda target
        cmp files_left
        bcc @seek
        lda #5
        bcs @out
@seek:  jsr read_file_header
        bcs @out
        lda target
        beq @write
        dec target
        lda #KIND_SKIP
        sta kind
        jsr read_file_data
        bcs @out
        jmp @seek
@write: jsr write_file_data
        lda #0
        clc
@out:   php
        pha
        jsr stop_disk
        lda saved_nmi
        sta NMI_MODE
        lda saved_irq
        sta IRQ_MODE
        pla
        plp
        rts

; The head stands at the data block of the file just named: gap end, start mark, then the block
; code and count bytes from the load address.
write_file_data:
        lda #$00
        sta out_byte
        sta ready
        lda #WRITING
        sta DISK_CTRL
        cli
        jsr next_byte           ; the gap's end went out
        lda #$80
        sta out_byte
        jsr next_byte           ; the start mark
        lda #4
        sta out_byte
        jsr next_byte           ; the block code
        ldy #0
@byte:  jsr take_one
        bcs @done
        lda (pointer),y
        sta out_byte
        inc pointer
        bne :+
        inc pointer+1
:       jsr next_byte
        jmp @byte
@done:  lda #IDLE
        sta DISK_CTRL
        lda #0
        sta out_byte
        rts

.segment "VECTORS"
        .word nmi, reset, irq
