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

    bios_fn strcmp, 0xA0, 0x17
    bios_fn strcpy, 0xA0, 0x19
    bios_fn strlen, 0xA0, 0x1B
    bios_fn memcpy, 0xA0, 0x2A
    bios_fn memset, 0xA0, 0x2B
    bios_fn memcmp, 0xA0, 0x2D
    bios_fn rand, 0xA0, 0x2F
    bios_fn srand, 0xA0, 0x30
    bios_fn malloc, 0xA0, 0x33
    bios_fn free, 0xA0, 0x34
    bios_fn InitHeap, 0xA0, 0x39
    bios_fn puts, 0xA0, 0x3E
    bios_fn printf, 0xA0, 0x3F
    bios_fn LoadExec, 0xA0, 0x51
    bios_fn _bu_init, 0xA0, 0x70
    bios_fn DeliverEvent, 0xB0, 0x07
    bios_fn OpenEvent, 0xB0, 0x08
    bios_fn CloseEvent, 0xB0, 0x09
    bios_fn WaitEvent, 0xB0, 0x0A
    bios_fn TestEvent, 0xB0, 0x0B
    bios_fn EnableEvent, 0xB0, 0x0C
    bios_fn open, 0xB0, 0x32
    bios_fn lseek, 0xB0, 0x33
    bios_fn read, 0xB0, 0x34
    bios_fn write, 0xB0, 0x35
    bios_fn close, 0xB0, 0x36
    bios_fn exit, 0xB0, 0x38
    bios_fn firstfile, 0xB0, 0x42
    bios_fn nextfile, 0xB0, 0x43
    bios_fn delete, 0xB0, 0x45
    bios_fn putchar, 0xB0, 0x3D
    bios_fn SysEnqIntRP, 0xC0, 0x02

# Interrupts on and off: syscall with a0 = 2 (on) or 1 (off).
    .global ExitCriticalSection
ExitCriticalSection:
    li      $a0, 2
    syscall
    jr      $ra
    nop
