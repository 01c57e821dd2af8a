# BIOS calls: jump to the vector with the function number in t1 (set in the
# delay slot); the BIOS returns straight to the caller.
    .set noreorder
    .text

    .macro bios_fn name, vector, number
    .global \name
\name:
    li      $t2, \vector
    jr      $t2
    li      $t1, \number
    .endm

    bios_fn LoadExec, 0xA0, 0x51
    bios_fn printf, 0xA0, 0x3F
    bios_fn puts, 0xA0, 0x3E
    bios_fn exit, 0xB0, 0x38
    bios_fn SysEnqIntRP, 0xC0, 0x02
