// Text-mode reading on top of POSIX descriptors, with a buffer of its own.
#include "pointfile/textfile.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The one point file. Static, so that opening it never allocates.
TextFile thefile;

constexpr int CTRL_Z = 0x1A;

// Refills the buffer; false at the end of the file or on an error, with the
// matching indicator set.
struct stamp {
  unsigned long long dev, ino;
  long long size, mtime_s, mtime_ns;
};

// A file that cannot even be asked about counts as changed.
bool stamp_of(const TextFile *f, stamp *s) {
  struct stat st;
  if (fstat(f->fd, &st) != 0) return false;
  *s = {static_cast<unsigned long long>(st.st_dev),
        static_cast<unsigned long long>(st.st_ino),
        static_cast<long long>(st.st_size),
        static_cast<long long>(st.st_mtim.tv_sec),
        static_cast<long long>(st.st_mtim.tv_nsec)};
  return true;
}

bool refill(TextFile *f) {
  for (;;) {
    ssize_t got = read(f->fd, f->buf, sizeof f->buf);
    if (got > 0) {
      f->pos = 0;
      f->len = got;
      return true;
    }
    if (got == 0) {
      f->eof = true;
      return false;
    }
    if (errno != EINTR) {
      f->error = true;
      return false;
    }
  }
}

}  // namespace

TextFile *text_open(const char *name) {
  if (thefile.open) return nullptr;
  // Without O_NONBLOCK a FIFO would hold the open until a writer came.
  int fd;
  do {
    fd = ::open(name, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return nullptr;
  // The point file is read twice, with a rewind between, which only a regular
  // file allows; a device such as /dev/zero would also keep the count pass
  // going for ever. Anything else opens, but every read of it fails.
  struct stat st;
  const bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  thefile.fd = fd;
  thefile.open = true;
  thefile.eof = thefile.ended = false;
  thefile.error = !regular;
  thefile.pushback = EOF;
  thefile.pos = thefile.len = 0;
  return &thefile;
}

int text_getc_slow(TextFile *f) {
  if (f->pushback != EOF) {
    int c = f->pushback;
    f->pushback = EOF;
    return c;
  }
  for (;;) {
    // A stream past its end or in error keeps answering EOF, as a C stream
    // would; only a rewind brings data back.
    if (f->ended || f->error) {
      f->eof = f->eof || f->ended;
      return EOF;
    }
    if (f->pos == f->len && !refill(f)) return EOF;
    int c = f->buf[f->pos++];
    if (c == '\r') continue;
    if (c == CTRL_Z) {
      f->ended = true;
      continue;
    }
    return c;
  }
}

void text_ungetc(TextFile *f, int c) {
  if (c != EOF) f->pushback = c;
}

void text_rewind(TextFile *f) {
  f->eof = f->error = f->ended = false;
  f->pushback = EOF;
  f->pos = f->len = 0;
  if (lseek(f->fd, 0, SEEK_SET) < 0) f->error = true;
}

void text_note(TextFile *f) {
  stamp s = {0, 0, -1, 0, 0};
  stamp_of(f, &s);
  f->dev = s.dev;
  f->ino = s.ino;
  f->size = s.size;
  f->mtime_s = s.mtime_s;
  f->mtime_ns = s.mtime_ns;
}

bool text_changed(const TextFile *f) {
  stamp s;
  if (!stamp_of(f, &s) || f->size < 0) return true;
  return s.dev != f->dev || s.ino != f->ino || s.size != f->size ||
         s.mtime_s != f->mtime_s || s.mtime_ns != f->mtime_ns;
}

void text_close(TextFile *f) {
  if (!f->open) return;
  ::close(f->fd);
  f->open = false;
}
