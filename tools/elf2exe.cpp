// elf2exe: turns a linked MIPS ELF into a PS-X EXE for the loader.
//   elf2exe INPUT.elf OUTPUT.exe [STACK]
// Text is every loaded segment's file bytes from the lowest address, padded
// to a multiple of 2048; the memory beyond them becomes bss. STACK (hex)
// sets the stack base; without it the executable keeps the caller's stack.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

static uint32_t rd32(const std::vector<uint8_t>& b, size_t at) {
    // The top byte is widened to unsigned first, as shifting it into the sign bit of an int could
    // overflow.
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | (uint32_t)b[at + 3] << 24;
}

static uint16_t rd16(const std::vector<uint8_t>& b, size_t at) {
    return (uint16_t)(b[at] | b[at + 1] << 8);
}

static void wr32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; i++)
        b[at + i] = (uint8_t)(v >> (8 * i));
}

static int fail(const char* why) {
    fprintf(stderr, "elf2exe: %s\n", why);
    return 1;
}

int main(int argc, char** argv) {
    if (argc < 3 || argc > 4) {
        fprintf(stderr, "usage: elf2exe INPUT.elf OUTPUT.exe [STACK]\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    std::vector<uint8_t> elf((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // 52 bytes is the size of a 32-bit ELF header, so the header reads below stay inside the
    // buffer.
    if (elf.size() < 52 || memcmp(elf.data(), "\x7F" "ELF", 4) != 0 || elf[4] != 1 || elf[5] != 1)
        return fail("not a 32-bit little-endian ELF file");
    uint32_t entry = rd32(elf, 24), phoff = rd32(elf, 28);
    uint16_t phentsize = rd16(elf, 42), phnum = rd16(elf, 44);
    struct Segment {
        uint32_t offset, vaddr, filesz, memsz;
    };
    std::vector<Segment> loads;
    for (uint32_t i = 0; i < phnum; i++) {
        size_t at = phoff + (size_t)i * phentsize;
        if (at + 32 > elf.size())
            return fail("program headers past the end of the file");
        // Type 1 is PT_LOAD. Segments that take no memory are dropped too, so their addresses
        // cannot lower the base.
        if (rd32(elf, at) != 1 || rd32(elf, at + 20) == 0)
            continue;
        Segment s = {rd32(elf, at + 4), rd32(elf, at + 8), rd32(elf, at + 16), rd32(elf, at + 20)};
        if ((size_t)s.offset + s.filesz > elf.size())
            return fail("segment past the end of the file");
        loads.push_back(s);
    }
    if (loads.empty())
        return fail("no loadable segments");
    uint32_t base = UINT32_MAX, image_end = 0, memory_end = 0;
    for (const Segment& s : loads) {
        base = s.vaddr < base ? s.vaddr : base;
        // A segment with no file bytes, such as pure bss, still counts for the base and the memory
        // end but must not stretch the text.
        if (s.filesz)
            image_end = s.vaddr + s.filesz > image_end ? s.vaddr + s.filesz : image_end;
        memory_end = s.vaddr + s.memsz > memory_end ? s.vaddr + s.memsz : memory_end;
    }
    // When no segment has file bytes, image_end is still 0. Raising it to the base gives a text
    // size of 0 instead of a subtraction that wraps around.
    if (image_end < base)
        image_end = base;
    // Rounds up to whole 2048-byte blocks: 5000 bytes become 6144.
    uint32_t text_size = (image_end - base + 2047) / 2048 * 2048;
    std::vector<uint8_t> exe(2048 + text_size, 0);
    // File bytes land at their distance from the base, after the 2048-byte header. Gaps between
    // segments keep the zeros the buffer was created with.
    for (const Segment& s : loads)
        if (s.filesz)
            memcpy(exe.data() + 2048 + (s.vaddr - base), elf.data() + s.offset, s.filesz);
    memcpy(exe.data(), "PS-X EXE", 8);
    wr32(exe, 16, entry);
    wr32(exe, 24, base);
    wr32(exe, 28, text_size);
    // The bss begins at the unpadded end of the file bytes, so it can overlap the text's zero
    // padding. With 5000 file bytes and 9000 bytes of memory it starts at base + 5000 and is 4000
    // long.
    if (memory_end > image_end) {
        wr32(exe, 40, image_end);
        wr32(exe, 44, memory_end - image_end);
    }
    if (argc == 4)
        wr32(exe, 48, (uint32_t)strtoul(argv[3], nullptr, 16));
    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(exe.data()), (std::streamsize)exe.size());
    return out ? 0 : fail("cannot write the output");
}
