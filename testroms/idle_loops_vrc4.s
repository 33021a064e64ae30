; The idle loops on a VRC4 (mapper 23), a board that counts CPU cycles: while the CPU spins on
; a JMP to itself, the counter's interrupt comes every 341/3 cycles, and each one changes the
; tone's volume, so that the sound shows when it was taken.
VRC4_IRQ = 1
.include "idle_loops.s"
