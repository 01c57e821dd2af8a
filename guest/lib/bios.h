/* BIOS functions for guest programs (calls through the 0xA0/0xB0/0xC0 vectors). */
#ifndef GUEST_BIOS_H
#define GUEST_BIOS_H

typedef unsigned int size_t;

int strcmp(const char* a, const char* b);
char* strcpy(char* to, const char* from);
int strlen(const char* s);
void* memcpy(void* to, const void* from, size_t n);
void* memset(void* to, int c, size_t n);
int memcmp(const void* a, const void* b, size_t n);
int rand(void);
void srand(unsigned seed);
void* malloc(size_t n);
void free(void* p);
void InitHeap(void* start, size_t size);
int puts(const char* text);
int putchar(int c);
int printf(const char* format, ...);
int LoadExec(const char* path, int argc, char** argv);
void _bu_init(void);

void ExitCriticalSection(void);
int OpenEvent(unsigned cls, int spec, int mode, void (*handler)(void));
int CloseEvent(int event);
int WaitEvent(int event);
int TestEvent(int event);
int EnableEvent(int event);
void DeliverEvent(unsigned cls, int spec);

int open(const char* name, int mode);
int lseek(int fd, int offset, int whence);
int read(int fd, void* buffer, int n);
int write(int fd, const void* buffer, int n);
int close(int fd);
void exit(int code);

struct DIRENTRY {
    char name[20];
    int attr;
    int size;
    struct DIRENTRY* next;
    int head;
    char system[4];
};
struct DIRENTRY* firstfile(const char* pattern, struct DIRENTRY* entry);
struct DIRENTRY* nextfile(struct DIRENTRY* entry);
int delete(const char* name);

int SysEnqIntRP(int priority, void* node);

#define EVENT_CARD 0xF4000001u
#define EVENT_READY_MODE 0x2000

/* Results that host tests read back from RAM (physical 0x100000). */
#define RESULTS ((volatile unsigned int*)0x80100000)

#endif
