// C-style text files of the device: _wfopen opens a device path (same rules as CreateFileW: confined
// to the device, read-only files not writable, share modes honoured) and returns a FILE* that the
// C library reads and writes; fgetws and fwscanf read its narrow text, which is in the device's
// ANSI code page, into wide strings.
#pragma once

#include <cstdio>

#include "windef.h"

// mode: "r", "w", "a", optionally with "+", "b" or "t". Returns NULL with errno (and the last error)
// set when the file cannot be opened.
FILE* _wfopen(const WCHAR* filename, const WCHAR* mode);

// Reads one line (up to and including its line feed, CR LF read as LF) of at most count - 1
// characters. Returns NULL at the end of the file or on an error.
WCHAR* fgetws(WCHAR* buffer, int count, FILE* stream);

// Reads with a format of literal text, white space (any run of white space, also none), %s (a word,
// into a WCHAR buffer; a width such as %5s bounds the characters stored, the terminator comes on
// top), %d (an int), %% and %* (read but not stored). Returns the number of fields stored, or EOF
// when the input ends before the first one.
int fwscanf(FILE* stream, const WCHAR* format, ...);
