/* Guest programs run from 0x80010000, where the console's executables start. */
OUTPUT_ARCH(mips)
ENTRY(_start)
SECTIONS
{
    . = 0x80010000;
    .text : { KEEP(*(.text.start)) *(.text .text.*) }
    .rodata : { *(.rodata .rodata.*) }
    .data : { *(.data .data.* .sdata .sdata.*) }
    . = ALIGN(4);
    __bss_start = .;
    .bss (NOLOAD) : { *(.sbss .sbss.* .bss .bss.* COMMON) }
    . = ALIGN(4);
    __bss_end = .;
    /DISCARD/ : { *(.MIPS.abiflags .reginfo .comment .note* .pdr .gnu.attributes .mdebug* .eh_frame*) }
}
