; output: fds_tone.fds
; The Disk System's sound channel at a known pitch and level: a square wave (32 entries at 63,
; 32 at 0) at frequency FREQUENCY, volume gain 32, master volume full, no modulation and no
; envelopes. One wave cycle takes 2^22 / FREQUENCY CPU cycles: 1789772.72 x 1031 / 4194304 =
; 439.95 Hz on NTSC. Nothing is drawn.
.include "fds_disk.inc"

WAVE_TABLE  = $4040
VOLUME_ENV  = $4080
FREQ_LOW    = $4082
FREQ_HIGH   = $4083
MOD_ENV     = $4084
MOD_FREQ_HI = $4087
MASTER      = $4089

FREQUENCY = 1031
GAIN      = 32

.segment "HEADER"
        .byte "FDS", $1A, 1

.segment "SIDE0"
        disk_header 0, 0, 2
        file_header 0, 0, "TONE", program, program_end - program, FILE_PROGRAM
        file_data $6000
program:
        sei
        lda #$80                ; the wave table is written while bit 7 is set
        sta MASTER
        ldx #0
@wave:  lda #63
        cpx #32
        bcc :+
        lda #0
:       sta WAVE_TABLE,x
        inx
        cpx #64
        bne @wave
        lda #$00                ; master volume 2/2, the wave plays
        sta MASTER
        lda #$80 | GAIN         ; gains set directly, envelopes off
        sta VOLUME_ENV
        lda #$80
        sta MOD_ENV
        sta MOD_FREQ_HI         ; modulation off
        lda #<FREQUENCY
        sta FREQ_LOW
        lda #>FREQUENCY
        sta FREQ_HIGH
idle:   jmp idle
nothing:
        rti
program_end:
        file_end
        vectors_file 1, 0, nothing, program, nothing
