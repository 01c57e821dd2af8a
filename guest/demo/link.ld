/* The demo's main executable, shaped like the release's where the port
   looks: its per-frame function at the release's address of that function
   (0x80082AD4), where the port's override keeps the quick-save safe point.
   The port also watches other addresses of the release's code for calls
   (the lowest is 0x8001EEC0; 0x80082C4C follows the frame function) and
   reads variables of the release between 0x80096BBC and 0x800BDC2C: the
   code stays below the first, the frame function ends before the second,
   and the bss lies above the variables, so that all of them stay zero. */
OUTPUT_ARCH(mips)
ENTRY(_start)
SECTIONS
{
    . = 0x80010000;
    .text : { KEEP(*(.text.start)) *(.text .text.*) }
    .rodata : { *(.rodata .rodata.*) }
    .data : { *(.data .data.* .sdata .sdata.*) }
    ASSERT(ADDR(.data) + SIZEOF(.data) <= 0x8001EEC0, "the demo's code reaches an address the port watches")
    .frame 0x80082AD4 : { KEEP(*(.frame)) }
    ASSERT(ADDR(.frame) + SIZEOF(.frame) <= 0x80082C4C, "the demo's frame function reaches the port's next watched address")
    . = 0x800C0000;
    __bss_start = .;
    .bss (NOLOAD) : { *(.sbss .sbss.* .bss .bss.* COMMON) }
    . = ALIGN(4);
    __bss_end = .;
    /DISCARD/ : { *(.MIPS.abiflags .reginfo .comment .note* .pdr .gnu.attributes .mdebug* .eh_frame*) }
}
