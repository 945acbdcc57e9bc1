// A read-only text-mode stream over a file: the point file as the program
// sees it. Carriage returns never reach the reader, so CR LF reads as LF, and
// a Ctrl-Z byte (0x1A) ends the data. The end-of-file and error indicators
// behave like those of a C stream: set by a read that finds no more data or
// fails, cleared only by text_rewind.
#pragma once

struct TextFile;

// Opens the named file for reading; null when it cannot be opened. Only one
// file is open at a time: the program has one point file. Anything but a
// regular file (a directory, a FIFO, a device) opens with its error
// indicator already set, so that reading it fails at once.
TextFile *text_open(const char *name);

// The next byte of data as an unsigned char, or EOF at the end of the data or
// on a read error (which then sets the matching indicator).
int text_getc(TextFile *f);

// Pushes one byte back, to be returned by the next text_getc; EOF is ignored.
void text_ungetc(TextFile *f, int c);

bool text_eof(const TextFile *f);
bool text_error(const TextFile *f);

// Back to the start of the data, with both indicators cleared. A file that
// cannot be repositioned (a pipe) gets its error indicator set instead.
void text_rewind(TextFile *f);

// Closes the file; closing it again does nothing.
void text_close(TextFile *f);
