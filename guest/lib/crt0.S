# Entry of every guest program: the loader has set sp and zeroed the bss, so
# main is entered directly and returns to whoever called the executable.
    .set noreorder
    .section .text.start, "ax"
    .global _start
_start:
    j       main
    nop
