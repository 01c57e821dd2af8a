#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

// What a path names, links followed: only regular files are read as
// inputs (a device or a FIFO would never end or never open).
enum FileKind { FILE_MISSING, FILE_REGULAR, FILE_OTHER };
FileKind file_kind(const char* path);
// Why a path is not a regular file, in words for a log line.
const char* file_kind_reason(const char* path);

// Opens a regular file of at most max_size bytes; null otherwise.
FILE* file_open_regular(const char* path, const char* mode, uint64_t max_size = UINT64_MAX);

// Reads a whole regular file of at most max_size bytes into a heap buffer
// (release it with free(); a NUL follows the bytes, not counted in *size).
// The file is opened without waiting and checked on the open handle, so a
// FIFO or a device put in its place is refused, never waited on.
enum FileRead { FILE_READ_OK, FILE_READ_MISSING, FILE_READ_NOT_REGULAR, FILE_READ_TOO_LARGE, FILE_READ_FAILED };
FileRead file_read_regular(const char* path, uint64_t max_size, uint8_t** data, size_t* size);
// Why a read failed, in words for a log line.
const char* file_read_reason(FileRead result);

// The file a path names after following its symbolic links (the path itself
// when it is no link); a dangling link gives its missing target.
std::string file_resolve_links(const char* path);

// Writes a whole file so that it is never left half-written: the bytes go
// to "<path>.tmp" beside the real file (links followed), reach the disk,
// and then replace it in one step. Creates the folder when it is missing.
// False when any step fails (the old file, if any, is then untouched and
// the temporary file removed).
bool file_write_atomic(const char* path, const void* data, size_t size);
