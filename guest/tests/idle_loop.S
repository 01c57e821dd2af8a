# Poll loops waiting for root counter 2's interrupt flag in I_STAT, each
# followed by what the guest can see of the time: the loop's counter and
# the counter's count (which follows the clock). Results block at
# 0x80100000: per case, 4 words from 16 * case: counter, count, the address
# of the loop's closing branch, and 0xD0E when the case ended.
    .set noreorder
    .set noat
    .text
    .global main

    .equ I_STAT, 0x1070
    .equ T1_MODE, 0x1114
    .equ T1_TARGET, 0x1118
    .equ T2_COUNT, 0x1120
    .equ T2_MODE, 0x1124
    .equ T2_TARGET, 0x1128
    .equ IRQ_T2, 0x40
    .equ AT_TARGET, 0x18        # reset at the target, interrupt there

# Clears I_STAT and starts counter 2 from 0 towards a target.
.macro start_counter target
    sw      $zero, I_STAT($a0)
    li      $t0, \target
    sw      $t0, T2_TARGET($a0)
    li      $t0, AT_TARGET
    sw      $t0, T2_MODE($a0)
.endm

.macro results case, branch
    lw      $t1, T2_COUNT($a0)
    la      $t2, \branch
    li      $t3, 0xD0E
    sw      $v1, 16*\case($s7)
    sw      $t1, 16*\case+4($s7)
    sw      $t2, 16*\case+8($s7)
    sw      $t3, 16*\case+12($s7)
.endm

main:
    move    $s5, $ra
    lui     $s7, 0x8010
    lui     $a0, 0x1F80

    # 0: a countdown poll as C compiles `for (i = N; i; i--) if (I_STAT & bit)`
    start_counter 20000
    li      $v1, 10000000
    b       2f
    nop
1:  beqz    $v1, 3f
    nop
2:  lw      $v0, I_STAT($a0)
    nop
    andi    $v0, $v0, IRQ_T2
close0:
    beqz    $v0, 1b
    addiu   $v1, $v1, -1
3:  results 0, close0

    # 1: the same loop giving up before the interrupt comes
    start_counter 60000
    li      $v1, 500
    b       2f
    nop
1:  beqz    $v1, 3f
    nop
2:  lw      $v0, I_STAT($a0)
    nop
    andi    $v0, $v0, IRQ_T2
close1:
    beqz    $v0, 1b
    addiu   $v1, $v1, -1
3:  results 1, close1

    # 2: counting up to a limit in another register (reached first), the
    # loaded value tested in the branch's delay slot
    start_counter 30000
    li      $v1, 0
    li      $a1, 2000
1:  lw      $v0, I_STAT($a0)
    addiu   $v1, $v1, 1
    beq     $v1, $a1, 3f
    andi    $v0, $v0, IRQ_T2
close2:
    beqz    $v0, 1b
    nop
3:  results 2, close2

    # 3: a loop that stores is never skipped
    start_counter 20000
    li      $v1, 10000000
1:  lw      $v0, I_STAT($a0)
    sw      $v1, 256($s7)
    andi    $v0, $v0, IRQ_T2
close3:
    beqz    $v0, 1b
    addiu   $v1, $v1, -1
    results 3, close3

    # 4: nor one reading the count, which follows the clock (counter 1
    # keeps an event armed far ahead)
    li      $t0, 50000
    sw      $t0, T1_TARGET($a0)
    li      $t0, AT_TARGET
    sw      $t0, T1_MODE($a0)
    sw      $zero, T2_MODE($a0)
    li      $v1, 0
1:  lw      $v0, T2_COUNT($a0)
    nop
    sltiu   $v0, $v0, 15000
close4:
    bnez    $v0, 1b
    nop
    results 4, close4

    jr      $s5
    nop
