# CPU semantics checked on the real interpreter. Each check stores what it
# observed in the results block (0x80100000 + 4 * index); the host test
# holds the expected values. Delay slots are written out by hand.
    .set noreorder
    .set noat
    .text
    .global main
main:
    move    $s5, $ra
    lui     $s7, 0x8010
    la      $s6, data

    # 0, 1: the instruction in a load-delay slot sees the old value
    li      $v0, 0x22
    lw      $v0, 0($s6)
    addu    $v1, $v0, $zero
    addu    $a0, $v0, $zero
    sw      $v1, 0($s7)
    sw      $a0, 4($s7)

    # 2: a write in the load-delay slot wins over the load
    lw      $v0, 0($s6)
    addiu   $v0, $zero, 5
    nop
    sw      $v0, 8($s7)

    # 3: LWL at offset 3 then LWR at offset 0 load an unaligned word
    addiu   $a1, $s6, 5
    lwl     $v0, 3($a1)
    lwr     $v0, 0($a1)
    nop
    sw      $v0, 12($s7)

    # 4: a taken branch runs its delay slot, then the target
    li      $a2, 0
    beq     $zero, $zero, 1f
    addiu   $a2, $zero, 7
    addiu   $a2, $zero, 99
1:  sw      $a2, 16($s7)

    # 5: an untaken branch runs its delay slot too
    li      $a3, 0
    bne     $zero, $zero, 2f
    addiu   $a3, $a3, 1
    addiu   $a3, $a3, 2
2:  sw      $a3, 20($s7)

    # 6: BGEZAL with a negative rs still links ra = branch + 8
    li      $t0, -1
3:  bgezal  $t0, 4f
    nop
4:  la      $t1, 3b
    subu    $t1, $ra, $t1
    sw      $t1, 24($s7)

    # 7: BLTZAL taken: delay slot, link, target
    li      $t2, 0
5:  bltzal  $t0, 6f
    addiu   $t2, $t2, 1
    addiu   $t2, $t2, 0x40
6:  la      $t1, 5b
    subu    $t1, $ra, $t1
    sll     $t1, $t1, 8
    or      $t1, $t1, $t2
    sw      $t1, 28($s7)

    # 8: JALR links the register it names
    la      $t3, 7f
    jalr    $t4, $t3
    nop
7:  la      $t1, 7b
    subu    $t1, $t4, $t1
    sw      $t1, 32($s7)

    # 9, 10: DIV 0x80000000 / -1
    lui     $t0, 0x8000
    li      $t1, -1
    div     $zero, $t0, $t1
    mflo    $t2
    mfhi    $t3
    sw      $t2, 36($s7)
    sw      $t3, 40($s7)

    # 11, 12: DIVU 7 / 0
    li      $t0, 7
    divu    $zero, $t0, $zero
    mflo    $t2
    mfhi    $t3
    sw      $t2, 44($s7)
    sw      $t3, 48($s7)

    # 13, 14: DIV -5 / 0 and 15: DIV 5 / 0
    li      $t0, -5
    div     $zero, $t0, $zero
    mflo    $t2
    mfhi    $t3
    sw      $t2, 52($s7)
    sw      $t3, 56($s7)
    li      $t0, 5
    div     $zero, $t0, $zero
    mflo    $t2
    sw      $t2, 60($s7)

    # 16: MULT -3 * 5, high word
    li      $t0, -3
    li      $t1, 5
    mult    $t0, $t1
    mfhi    $t2
    sw      $t2, 64($s7)

    # 17, 18: SYSCALL 1 enters a critical section; 19: SYSCALL 2 leaves it
    li      $a0, 1
    syscall
    mfc0    $t1, $12
    nop
    sw      $v0, 68($s7)
    sw      $t1, 72($s7)
    li      $a0, 2
    syscall
    mfc0    $t1, $12
    nop
    sw      $t1, 76($s7)

    # 20: RFE pops the status register's interrupt stack
    li      $t0, 0x40000014
    mtc0    $t0, $12
    nop
    rfe
    mfc0    $t1, $12
    nop
    sw      $t1, 80($s7)
    li      $t0, 0x40000401
    mtc0    $t0, $12

    # 21: MFC0 is delayed like a load
    li      $t1, 0x55
    mfc0    $t1, $12
    addu    $t2, $t1, $zero
    sw      $t2, 84($s7)

    # 22: SLTIU compares with the sign-extended immediate, unsigned
    li      $t0, 5
    sltiu   $t1, $t0, -1
    sw      $t1, 88($s7)

    # 23: ADDI never traps
    li      $t0, 0x7FFFFFFF
    addi    $t1, $t0, 1
    sw      $t1, 92($s7)

    # 24, 25: SWR and SWL store an unaligned word at buf + 1
    la      $t0, buf
    li      $t1, 0xAABBCCDD
    swl     $t1, 4($t0)
    swr     $t1, 1($t0)
    lw      $t2, 0($t0)
    lw      $t3, 4($t0)
    nop
    sw      $t2, 96($s7)
    sw      $t3, 100($s7)

    # 26: SRA keeps the sign, 27: SRLV uses rs AND 31
    li      $t0, 0x80000000
    sra     $t1, $t0, 4
    sw      $t1, 104($s7)
    li      $t2, 33
    srlv    $t3, $t0, $t2
    sw      $t3, 108($s7)

    # 28: LB sign-extends, 29: LHU does not
    lb      $t1, 11($s6)
    lhu     $t2, 6($s6)
    nop
    sw      $t1, 112($s7)
    sw      $t2, 116($s7)

    # 63: the end was reached
    li      $t0, 0x600DF00D
    jr      $s5
    sw      $t0, 252($s7)

    .data
    .align 2
data:
    .word   0x11111111
    .byte   0x00, 0x44, 0x33, 0x22, 0x11, 0x00, 0x00, 0x80
    .align 2
buf:
    .word   0, 0
