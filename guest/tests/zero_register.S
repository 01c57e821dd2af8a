# r0 must read 0 in code that runs inside one instruction: the delay slot
# of a jump to a BIOS vector or to an override, and a guest function that a
# BIOS service calls. Each case follows a load of 0x41, which the
# interpreter must not leave behind in r0. The host test installs a native
# override at OVERRIDDEN that returns a0 in v0, and reads the results block
# (0x80100000 + 4 * index).
    .set noreorder
    .set noat
    .text
    .global main

    .equ OVERRIDDEN, 0x80170000
    .equ EVENT_CLASS, 0xF0000010
    .equ EVENT_SPEC, 4
    .equ MODE_CALLBACK, 0x1000

main:
    move    $s5, $ra
    lui     $s7, 0x8010
    la      $s6, data

    # 0: putchar through the usual B0 stub right after a load; the stub's
    # delay slot sets the function number; the line "z" reaches the log
    li      $a0, 'z'
    lw      $t0, 0($s6)
    jal     putchar
    nop
    sw      $t1, 0($s7)
    lw      $t0, 0($s6)
    jal     putchar
    li      $a0, '\n'

    # 1: a MOVE in the delay slot of a JAL to the A0 vector: strlen("abc")
    la      $s0, text
    li      $t1, 0x1B
    lw      $t0, 0($s6)
    nop
    jal     0x800000A0
    move    $a0, $s0
    sw      $v0, 4($s7)

    # 2: DeliverEvent runs the callback through a guest call; its first
    # instruction reads r0
    li      $a0, EVENT_CLASS
    li      $a1, EVENT_SPEC
    li      $a2, MODE_CALLBACK
    la      $a3, callback
    jal     OpenEvent
    nop
    jal     EnableEvent
    move    $a0, $v0
    li      $a0, EVENT_CLASS
    li      $a1, EVENT_SPEC
    lw      $t0, 0($s6)
    jal     DeliverEvent
    nop

    # 3: a MOVE in the delay slot of a JAL to an override
    li      $s1, 0x1234
    lw      $t0, 0($s6)
    nop
    jal     OVERRIDDEN
    move    $a0, $s1
    sw      $v0, 12($s7)

    # 4: a J to an override continues at ra
    li      $s1, 0x5678
    la      $ra, 1f
    lw      $t0, 0($s6)
    nop
    j       OVERRIDDEN
    move    $a0, $s1
1:  sw      $v0, 16($s7)

    # 5: a load into r0 is discarded, also when the next instruction jumps
    # into the BIOS: putchar('y'), then the line ends
    li      $a0, 'y'
    lw      $zero, 0($s6)
    jal     0x800000B0
    li      $t1, 0x3D
    sw      $t1, 20($s7)
    jal     putchar
    li      $a0, '\n'

    # 63: the end was reached
    li      $t0, 0x600DF00D
    jr      $s5
    sw      $t0, 252($s7)

callback:
    ori     $t3, $zero, 0x12
    jr      $ra
    sw      $t3, 8($s7)

    .data
    .align 2
data:
    .word   0x41
text:
    .asciz  "abc"
