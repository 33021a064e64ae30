; output: fds_pictures.fds
; Two sides, two pictures: side A shows a large blue "A", side B a large red "B", each a
; nametable file of its side drawn with a tile file of its side. After drawing, the program waits
; for the disk to come out and go back in, then boots again from whatever side is in the drive.
; Each side also holds a file with an ID above the boot ID that would overwrite the program if
; the BIOS loaded it.
.include "fds_disk.inc"

PPUCTRL   = $2000
PPUMASK   = $2001
PPUSTATUS = $2002
PPUSCROLL = $2005
PPUADDR   = $2006
PPUDATA   = $2007
DRIVE_STATE = $4032
NO_DISK     = %00000001
MASK_ON     = %00001010         ; background, the left 8 pixels included

BOOT_ID = 1

; '.' a blank tile, '#' a solid one.
.charmap '.', 0
.charmap '#', 1

; The files of one side: its program (with the letter's colour), the tiles, the picture, the
; vectors and the file that must stay on the disk.
.macro picture_side side, colour
        disk_header side, BOOT_ID, 5
        file_header 0, 0, "PROGRAM", program, program_end - program, FILE_PROGRAM
        file_data $6000
program:
        lda #0
        sta PPUCTRL
        sta PPUMASK
        bit PPUSTATUS
        lda #$3F
        sta PPUADDR
        lda #$00
        sta PPUADDR
        lda #$0F                ; black behind the letter
        sta PPUDATA
        lda #colour
        sta PPUDATA
        lda #0
        sta PPUSCROLL
        sta PPUSCROLL
        sta PPUCTRL             ; nametable $2000 (the palette address left another one)
:       bit PPUSTATUS           ; switch the picture on in vertical blank
        bpl :-
        lda #MASK_ON
        sta PPUMASK
:       lda DRIVE_STATE         ; wait for the disk to come out ...
        and #NO_DISK
        beq :-
:       lda DRIVE_STATE         ; ... and to go back in
        and #NO_DISK
        bne :-
        jmp BIOS_BOOT
nothing:
        rti
program_end:
        file_end

        file_header 1, 9, "NOTBOOT", $6000, 64, FILE_PROGRAM
        file_data $6000
        .res 64, $00            ; BRK: the program would not survive this file
        file_end

        file_header 2, 1, "TILES", $0000, 32, FILE_CHR
        file_data $0000
        .res 16, $00
        .res 8, $FF             ; colour 1
        .res 8, $00
        file_end

        vectors_file 3, 0, nothing, program, nothing

        file_header 4, 1, "PICTURE", $2000, 1024, FILE_VRAM
        file_data $2000
.endmacro

.segment "HEADER"
        .byte "FDS", $1A, 2

.segment "SIDE0"
.scope side_a
        picture_side 0, $12
        blank_rows 4
        .byte "..............####.............."
        .byte ".............######............."
        .byte "............###..###............"
        .byte "...........###....###..........."
        .byte "..........###......###.........."
        .byte "..........###......###.........."
        .byte ".........###........###........."
        .byte ".........###........###........."
        .byte "........###..........###........"
        .byte "........################........"
        .byte ".......##################......."
        .byte ".......###............###......."
        .byte "......###..............###......"
        .byte "......###..............###......"
        .byte ".....###................###....."
        .byte ".....###................###....."
        .byte "....###..................###...."
        .byte "....###..................###...."
        blank_rows 8
        .res 64, $00            ; palette 0 everywhere
        file_end
.endscope

.segment "SIDE1"
.scope side_b
        picture_side 1, $16
        blank_rows 4
        .byte ".......###############.........."
        .byte ".......################........."
        .byte ".......###..........####........"
        .byte ".......###...........###........"
        .byte ".......###...........###........"
        .byte ".......###...........###........"
        .byte ".......###..........####........"
        .byte ".......################........."
        .byte ".......################........."
        .byte ".......###..........#####......."
        .byte ".......###............###......."
        .byte ".......###............###......."
        .byte ".......###............###......."
        .byte ".......###............###......."
        .byte ".......###...........####......."
        .byte ".......##################......."
        .byte ".......#################........"
        blank_rows 9
        .res 64, $00
        file_end
.endscope
