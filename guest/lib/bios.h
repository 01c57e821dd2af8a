/* BIOS functions for guest programs (calls through the 0xA0/0xB0/0xC0 vectors). */
#ifndef GUEST_BIOS_H
#define GUEST_BIOS_H

int LoadExec(const char* path, int argc, char** argv);
int printf(const char* format, ...);
int puts(const char* text);
void exit(int code);
int SysEnqIntRP(int priority, void* node);

/* Results that host tests read back from RAM (physical 0x100000). */
#define RESULTS ((volatile unsigned int*)0x80100000)

#endif
