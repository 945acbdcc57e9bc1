// A read-only text-mode stream over a file: the point file as the program
// sees it. Carriage returns never reach the reader, so CR LF reads as LF, and
// a Ctrl-Z byte (0x1A) ends the data. The end-of-file and error indicators
// behave like those of a C stream: set by a read that finds no more data or
// fails, cleared only by text_rewind.
#pragma once

// The stream's state; only this layer looks inside it. It is here so that
// the common case of text_getc, a byte waiting in the buffer, costs no call.
struct TextFile {
  int fd;
  bool open;
  bool eof;      // a read found no more data
  bool error;    // a read failed
  bool ended;    // a Ctrl-Z was met: no data after it is ever delivered
  int pushback;  // a byte given back by text_ungetc, or -1 (EOF) for none
  long pos, len; // the unread part of buf is buf[pos..len)
  // What the system said of the file when text_note last asked: device,
  // inode, size and modification time.
  unsigned long long dev, ino;
  long long size, mtime_s, mtime_ns;
  unsigned char buf[65536];
};

// Opens the named file for reading; null when it cannot be opened. Only one
// file is open at a time: the program has one point file. Anything but a
// regular file (a directory, a FIFO, a device) opens with its error
// indicator already set, so that reading it fails at once.
TextFile *text_open(const char *name);

// The next byte of data as an unsigned char, or EOF at the end of the data or
// on a read error (which then sets the matching indicator).
int text_getc_slow(TextFile *f);

inline int text_getc(TextFile *f) {
  if (f->pushback < 0 && f->pos < f->len && !f->ended && !f->error) {
    const int c = f->buf[f->pos];
    if (c != '\r' && c != 0x1A) {
      f->pos++;
      return c;
    }
  }
  return text_getc_slow(f);
}

// Reads to the end of the data and returns how many lines it holds that are
// not empty, as text_getc would deliver them (CR dropped, up to a Ctrl-Z);
// the indicators are then set as text_getc's reads would leave them. Stops
// as soon as a line past the first `most` begins, and returns most + 1.
long text_count_lines(TextFile *f, long most);

// The buffered bytes that text_getc would hand out next, for a reader that
// takes a run of them at once: null when a byte is pushed back or the data
// are over, else the unread part of the buffer (its length in *count, maybe
// 0). They are raw: a CR or a Ctrl-Z among them is the caller's to leave to
// text_getc. text_skip consumes the first n, none of them a CR or a Ctrl-Z.
inline const unsigned char *text_window(const TextFile *f, long *count) {
  if (f->pushback >= 0 || f->ended || f->error) return nullptr;
  *count = f->len - f->pos;
  return f->buf + f->pos;
}
inline void text_skip(TextFile *f, long n) { f->pos += n; }

// Pushes one byte back, to be returned by the next text_getc; EOF is ignored.
void text_ungetc(TextFile *f, int c);

inline bool text_eof(const TextFile *f) { return f->eof; }
inline bool text_error(const TextFile *f) { return f->error; }

// Back to the start of the data, with both indicators cleared. A file that
// cannot be repositioned (a pipe) gets its error indicator set instead.
void text_rewind(TextFile *f);

// Notes the file's identity, size and modification time as they are now.
void text_note(TextFile *f);

// True when the file is no longer as text_note found it: another file, or
// written to since (truncated, rewritten in place, grown).
bool text_changed(const TextFile *f);

// Closes the file; closing it again does nothing.
void text_close(TextFile *f);
