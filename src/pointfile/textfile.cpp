// Text-mode reading on top of POSIX descriptors, with a buffer of its own.
#include "pointfile/textfile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The one point file. Static, so that opening it never allocates.
TextFile thefile;

constexpr int CTRL_Z = 0x1A;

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

// Refills the buffer; false at the end of the file or on an error, with the
// matching indicator set.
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

long text_count_lines(TextFile *f, long most) {
  long lines = 0;
  bool inline_ = false;  // the line so far holds a byte that is not CR
  // A byte given back is read the slow way, like any other.
  if (f->pushback != EOF) {
    const int c = text_getc_slow(f);
    if (c != '\n' && c != EOF) {
      if (most == 0) return 1;
      lines = 1;
      inline_ = true;
    }
  }
  for (;;) {
    if (f->ended || f->error) {
      f->eof = f->eof || f->ended;
      break;
    }
    if (f->pos == f->len && !refill(f)) break;
    const unsigned char *p = f->buf + f->pos, *end = f->buf + f->len;
    // the data ends at a Ctrl-Z
    if (const void *z = std::memchr(p, CTRL_Z, static_cast<std::size_t>(end - p))) {
      end = static_cast<const unsigned char *>(z);
      f->ended = true;
    }
    while (p < end) {
      // a line is counted where it begins: at its first byte that is not CR
      if (!inline_) {
        while (p < end && *p == '\r') p++;
        if (p == end) break;
        if (*p != '\n') {
          if (lines == most) {
            f->pos = p - f->buf;
            return most + 1;
          }
          lines++;
          inline_ = true;
        }
      }
      const void *nl = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
      if (nl == nullptr) {
        p = end;
        break;
      }
      p = static_cast<const unsigned char *>(nl) + 1;
      inline_ = false;
    }
    f->pos = f->ended ? f->len : p - f->buf;
  }
  return lines;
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
