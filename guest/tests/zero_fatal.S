# A load, then BREAK: the fatal error's register dump shows what the load
# left in t0 and 0 in r0.
    .set noreorder
    .text
    .global main
main:
    la      $t1, data
    lw      $t0, 0($t1)
    nop
    break
    nop

    .data
    .align 2
data:
    .word   0x41
