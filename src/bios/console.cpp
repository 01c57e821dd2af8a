/*
 * Collects the guest's text output into one static line buffer and logs it a line at a time.
 * Single characters, whole strings and formatted output all end up in console_putchar, so they
 * share that buffer and text from different calls can join into one line. console_printf reads its
 * format from guest memory, rebuilds each conversion in a bounded form, and lets the host's
 * snprintf produce the piece.
 */
#include "bios/console.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "app/log.h"
#include "bios/bios.h"
#include "core/bus.h"

static char line[1024];
// The longest line the console keeps, and so the widest field worth making.
constexpr uint32_t FORMAT_LIMIT = 1023;
// Stays between 0 and 1023, which leaves room in the buffer for the terminator that console_flush
// writes.
static int line_length;

void console_flush() {
    line[line_length] = 0;
    log_message(LOG_INFO, "guest", "%s", line);
    line_length = 0;
}

void console_putchar(uint8_t c) {
    if (c == 0)
        return;
    if (c == '\n') {
        console_flush();
        return;
    }
    if (line_length == 1023) {
        console_flush();
        return;
    }
    line[line_length++] = (char)c;
}

void console_puts(uint32_t address) {
    for (uint32_t i = 0; i < 511; i++) {
        uint8_t c = (uint8_t)bus_read8(address + i);
        if (!c)
            break;
        console_putchar(c);
    }
    console_flush();
}

// Argument n (from 1) of a call: a1..a3, then the caller's stack.
static uint32_t argument(CpuState* cpu, int n) {
    // The stack offset counts the register arguments too: argument 4 is read from sp + 16, just
    // past the four words that stand for a0 to a3.
    return n <= 3 ? cpu->gpr[R_A0 + n] : bus_read32(cpu->gpr[R_SP] + 4u * (uint32_t)n);
}

uint32_t console_printf(CpuState* cpu) {
    char out[1024];
    size_t len = 0;
    auto append = [&](const char* text) {
        // Text past 1023 characters is dropped, keeping the last byte of out for the terminator.
        for (; *text && len < 1023; text++)
            out[len++] = *text;
    };
    uint32_t format = cpu->gpr[R_A0];
    int next_arg = 1;
    // The whole RAM is the most a format can span.
    for (uint32_t i = 0; i < RAM_SIZE && len < 1023; i++) {
        char c = (char)bus_read8(format + i);
        if (!c)
            break;
        if (c != '%') {
            out[len++] = c;
            continue;
        }
        char spec[32] = "%";
        size_t spec_len = 1;
        for (i++;; i++) {
            c = (char)bus_read8(format + i);
            if (!c || !strchr("-+ #0123456789.", c))
                break;
            // Extra characters are still consumed but no longer stored, so spec keeps room for the
            // conversion letter and its terminator.
            if (spec_len < 24)
                spec[spec_len++] = c;
        }
        // Width and precision are cut to what the line can hold: the host's
        // formatter would otherwise pad gigabytes for "%2147483647d".
        {
            std::string clean = "%";
            const char* p = spec + 1;
            while (*p && strchr("-+ #0", *p))
                clean += *p++;
            uint32_t width = 0, precision = 0;
            bool has_width = false, has_precision = false;
            // Digits stop accumulating once the value exceeds the limit, so a long number cannot
            // overflow: 99999 stops at 9999 and is then cut to 1023.
            for (; *p >= '0' && *p <= '9'; p++, has_width = true)
                width = width > FORMAT_LIMIT ? width : width * 10 + (uint32_t)(*p - '0');
            if (*p == '.')
                for (p++, has_precision = true; *p >= '0' && *p <= '9'; p++)
                    precision = precision > FORMAT_LIMIT ? precision : precision * 10 + (uint32_t)(*p - '0');
            if (has_width)
                clean += std::to_string(width < FORMAT_LIMIT ? width : FORMAT_LIMIT);
            if (has_precision)
                clean += "." + std::to_string(precision < FORMAT_LIMIT ? precision : FORMAT_LIMIT);
            snprintf(spec, sizeof spec, "%s", clean.c_str());
            spec_len = strlen(spec);
        }
        // Length modifiers are skipped and not copied, since each argument is fetched as one
        // 32-bit word; "%ld" is formatted as "%d".
        while (c == 'h' || c == 'l')
            c = (char)bus_read8(format + ++i);
        // Larger than the 1023-character field limit, so a sign or a "0x" prefix added to the
        // longest precision still fits.
        char piece[1100];
        spec[spec_len] = 0;
        switch (c) {
        case 0:
            i--;  // the terminator ends the format on the next turn
            continue;
        case 'd': case 'i': case 'o': case 'u': case 'x': case 'X': case 'c': {
            spec[spec_len] = c;
            spec[spec_len + 1] = 0;
            uint32_t v = argument(cpu, next_arg++);
            if (c == 'd' || c == 'i')
                snprintf(piece, sizeof piece, spec, (int)v);
            else if (c == 'c')
                snprintf(piece, sizeof piece, spec, (int)(uint8_t)v);
            else
                snprintf(piece, sizeof piece, spec, v);
            break;
        }
        case 's': {
            uint32_t address = argument(cpu, next_arg++);
            char text[256];
            // Address 0 prints as "(null)" and is not read as a string.
            if (address)
                bios_read_string(address, text, sizeof text);
            else
                snprintf(text, sizeof text, "(null)");
            spec[spec_len] = 's';
            spec[spec_len + 1] = 0;
            snprintf(piece, sizeof piece, spec, text);
            break;
        }
        case 'p':
            snprintf(piece, sizeof piece, "%08x", argument(cpu, next_arg++));
            break;
        case '%':
            snprintf(piece, sizeof piece, "%%");
            break;
        default:
            snprintf(piece, sizeof piece, "%%%c", c);
            break;
        }
        append(piece);
    }
    out[len] = 0;
    // Output goes through console_putchar, so each newline logs a line and text after the last one
    // waits for later output.
    for (size_t k = 0; k < len; k++)
        console_putchar((uint8_t)out[k]);
    return (uint32_t)len;
}
