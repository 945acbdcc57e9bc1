#include "plot/png.h"

#include <dlfcn.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <vector>

#include "common/cores.h"
#include "common/crew.h"

namespace {

#define POLYFIT_ZLIB_FUNCTIONS(F) \
  F(deflateInit2_)                \
  F(deflate)                      \
  F(deflateEnd)                   \
  F(deflateReset)                 \
  F(deflateBound)                 \
  F(adler32)                      \
  F(adler32_combine)              \
  F(crc32)

struct ZlibApi {
#define POLYFIT_ZLIB_MEMBER(name) decltype(&::name) name = nullptr;
  POLYFIT_ZLIB_FUNCTIONS(POLYFIT_ZLIB_MEMBER)
#undef POLYFIT_ZLIB_MEMBER
};

struct loaded {
  ZlibApi api;
  bool ok = false;
  std::string why;
};

loaded load() {
  loaded l;
  void *lib = dlopen("libz.so.1", RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) {
    const char *e = dlerror();
    l.why = e != nullptr ? e : "libz.so.1 cannot be loaded";
    return l;
  }
#define POLYFIT_ZLIB_LOAD(name)                                             \
  l.api.name = reinterpret_cast<decltype(l.api.name)>(dlsym(lib, #name)); \
  if (l.api.name == nullptr) {                                            \
    l.why = "libz.so.1 has no " #name;                                    \
    return l;                                                             \
  }
  POLYFIT_ZLIB_FUNCTIONS(POLYFIT_ZLIB_LOAD)
#undef POLYFIT_ZLIB_LOAD
  l.ok = true;
  return l;
}

const ZlibApi *zlib_api(std::string *why) {
  static const loaded once = load();
  if (!once.ok) {
    *why = once.why;
    return nullptr;
  }
  return &once.api;
}

// Bands of a fixed height, so that the file's bytes do not depend on the
// threads, and many, taken by the threads as each comes free: the rows a
// picture's crowd of points covers take several times as long to deflate
// as the rest. Each restarts the stream's history; at 16 rows the whole
// comes to within 1% of one stream.
constexpr int BAND_ROWS = 16;

int paeth(int a, int b, int c) {
  const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

// n / a for n < 2^16 and 0 < a < 256: n times a's reciprocal in 32 bits,
// rounded up, which is exact for every such pair, at a fraction of a
// division's time (three a pixel of an SVG's shades).
struct reciprocals {
  std::uint64_t of[256] = {};
  reciprocals() {
    for (std::uint32_t a = 1; a < 256; a++) of[a] = std::uint64_t{0xFFFFFFFF} / a + 1;
  }
  std::uint32_t divide(std::uint32_t n, std::uint32_t a) const { return static_cast<std::uint32_t>((n * of[a]) >> 32); }
};

// Row y of the image in the PNG's bytes a pixel: R, G, B, from Cairo's
// RGB24; or R, G, B, A from its premultiplied ARGB32, the colours divided
// by the alpha as Cairo's own writer rounds them.
void row_bytes(const unsigned char *data, int width, int stride, int y, bool alpha, unsigned char *row) {
  static const reciprocals by;
  const auto *px = reinterpret_cast<const std::uint32_t *>(data + static_cast<std::size_t>(y) * static_cast<std::size_t>(stride));
  for (int x = 0; x < width; x++) {
    const std::uint32_t v = px[x];
    std::uint32_t r = (v >> 16) & 0xff, g = (v >> 8) & 0xff, b = v & 0xff;
    if (!alpha) {
      row[3 * x] = static_cast<unsigned char>(r);
      row[3 * x + 1] = static_cast<unsigned char>(g);
      row[3 * x + 2] = static_cast<unsigned char>(b);
      continue;
    }
    const std::uint32_t a = v >> 24;
    if (a == 0) r = g = b = 0;
    else {
      r = by.divide(r * 255 + a / 2, a);
      g = by.divide(g * 255 + a / 2, a);
      b = by.divide(b * 255 + a / 2, a);
    }
    unsigned char *o = row + 4 * static_cast<std::size_t>(x);
    o[0] = static_cast<unsigned char>(r);
    o[1] = static_cast<unsigned char>(g);
    o[2] = static_cast<unsigned char>(b);
    o[3] = static_cast<unsigned char>(a);
  }
}

// Filter f's bytes of a row (n of them, the row above it `above`, a pixel
// `pixel` bytes) into t, and their sum read as signed, in size. A loop of
// each filter's own, which the compiler makes vectors of.
template <int F>
int predicted(int a, int b, int c) {
  if constexpr (F == 0) return 0;
  if constexpr (F == 1) return a;
  if constexpr (F == 2) return b;
  if constexpr (F == 3) return (a + b) / 2;
  return paeth(a, b, c);
}
template <int F>
long filter_row(const unsigned char *raw, const unsigned char *above, std::size_t n, std::size_t pixel,
                unsigned char *t) {
  long size = 0;
  auto put = [&](std::size_t i, int a, int b, int c) {
    const auto v = static_cast<unsigned char>(raw[i] - predicted<F>(a, b, c));
    t[i] = v;
    size += std::min(v, static_cast<unsigned char>(256 - v));
  };
  // (the first pixel has none to its left)
  const std::size_t first = std::min(pixel, n);
  for (std::size_t i = 0; i < first; i++) put(i, 0, above[i], 0);
  for (std::size_t i = first; i < n; i++) put(i, raw[i - pixel], above[i], above[i - pixel]);
  return size;
}

// A row of pixel bytes as the PNG's filter byte and filtered bytes, into
// out (1 + n): of the five filters the one whose bytes, read as signed,
// sum smallest in size, the heuristic PNG's authors advise; the first of
// equals.
void filtered_row(const unsigned char *raw, const unsigned char *above, std::size_t n, std::size_t pixel,
                  unsigned char *out, std::vector<unsigned char> *scratch) {
  scratch->resize(5 * n);
  unsigned char *trial = scratch->data();
  const long size[5] = {filter_row<0>(raw, above, n, pixel, trial), filter_row<1>(raw, above, n, pixel, trial + n),
                        filter_row<2>(raw, above, n, pixel, trial + 2 * n),
                        filter_row<3>(raw, above, n, pixel, trial + 3 * n),
                        filter_row<4>(raw, above, n, pixel, trial + 4 * n)};
  int chosen = 0;
  for (int f = 1; f < 5; f++)
    if (size[f] < size[chosen]) chosen = f;
  out[0] = static_cast<unsigned char>(chosen);
  std::memcpy(out + 1, trial + static_cast<std::size_t>(chosen) * n, n);
}

struct band {
  std::vector<unsigned char> filtered, deflated;
  uLong adler = 0;
  bool ok = false;
};

// A band's rows filtered and deflated as a raw stream by s (made ready
// for it): flushed to a byte where more follow, finished where it is the
// last.
void make_band(const ZlibApi &z, z_stream *s, const unsigned char *data, int width, int height, int stride, bool alpha,
               int b, band *out) {
  const int first = b * BAND_ROWS, end = std::min(height, first + BAND_ROWS);
  const std::size_t pixel = alpha ? 4 : 3, n = static_cast<std::size_t>(width) * pixel, line = 1 + n;
  // each row's bytes made once: the row, then the row above the next
  std::vector<unsigned char> raw(n), above(n, 0), scratch;
  if (first > 0 && first < end) row_bytes(data, width, stride, first - 1, alpha, above.data());
  out->filtered.resize(static_cast<std::size_t>(std::max(0, end - first)) * line);
  for (int y = first; y < end; y++) {
    row_bytes(data, width, stride, y, alpha, raw.data());
    filtered_row(raw.data(), above.data(), n, pixel, out->filtered.data() + static_cast<std::size_t>(y - first) * line,
                 &scratch);
    raw.swap(above);
  }
  out->adler = z.adler32(z.adler32(0, nullptr, 0), out->filtered.data(), static_cast<uInt>(out->filtered.size()));
  const bool last = end >= height;
  out->deflated.resize(z.deflateBound(s, static_cast<uLong>(out->filtered.size())) + 16);
  s->next_in = out->filtered.data();
  s->avail_in = static_cast<uInt>(out->filtered.size());
  s->next_out = out->deflated.data();
  s->avail_out = static_cast<uInt>(out->deflated.size());
  const int r = z.deflate(s, last ? Z_FINISH : Z_SYNC_FLUSH);
  out->ok = (last ? r == Z_STREAM_END : r == Z_OK) && s->avail_in == 0 && s->avail_out > 0;
  out->deflated.resize(out->deflated.size() - s->avail_out);
}

void put32(std::string *out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out->push_back(static_cast<char>((v >> shift) & 0xff));
}

void chunk(const ZlibApi &z, std::string *out, const char *type, const std::string &body) {
  put32(out, static_cast<std::uint32_t>(body.size()));
  const std::size_t start = out->size();
  out->append(type, 4);
  out->append(body);
  const auto *p = reinterpret_cast<const Bytef *>(out->data() + start);
  put32(out, static_cast<std::uint32_t>(z.crc32(0, p, static_cast<uInt>(out->size() - start))));
}

}  // namespace

bool png_bytes(const unsigned char *data, int width, int height, int stride, bool alpha, unsigned threads,
               std::string *out, std::string *why, int level) {
  const ZlibApi *z = zlib_api(why);
  if (z == nullptr) return false;
  try {
    const int count = std::max(1, (height + BAND_ROWS - 1) / BAND_ROWS);
    std::vector<band> bands(static_cast<std::size_t>(count));
    const unsigned threads_used = std::max(1u, std::min<unsigned>(static_cast<unsigned>(count), threads_or_cores(threads)));
    std::atomic<int> next{0};
    std::atomic<bool> stop{false};
    run_parts(threads_used, stop, [&](unsigned) {
      // one stream a thread, begun again for each of its bands, and ended
      // however the thread's work ends (memory may run out in a band)
      struct stream {
        const ZlibApi &z;
        z_stream s{};
        bool open = false;
        ~stream() {
          if (open) z.deflateEnd(&s);
        }
      } st{*z};
      st.open = z->deflateInit2_(&st.s, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY, ZLIB_VERSION,
                                 static_cast<int>(sizeof st.s)) == Z_OK;
      if (!st.open) return;
      for (int b; (b = next.fetch_add(1)) < count;) {
        if (z->deflateReset(&st.s) != Z_OK) break;
        make_band(*z, &st.s, data, width, height, stride, alpha, b, &bands[static_cast<std::size_t>(b)]);
      }
    });
    std::string image;
    // deflate, a 32K window, and the level's class as zlib tells it (0 the
    // fastest, 2 the default), the two bytes a multiple of 31
    const int kind = level < 2 ? 0 : level < 6 ? 1 : level == 6 ? 2 : 3;
    image.push_back(0x78);
    image.push_back(static_cast<char>(kind << 6 | (31 - (0x7800 | kind << 6) % 31)));
    uLong adler = bands[0].adler;
    for (int b = 0; b < count; b++) {
      if (!bands[static_cast<std::size_t>(b)].ok) {
        *why = "zlib failed to compress it";
        return false;
      }
      const band &d = bands[static_cast<std::size_t>(b)];
      image.append(reinterpret_cast<const char *>(d.deflated.data()), d.deflated.size());
      if (b > 0) adler = z->adler32_combine(adler, d.adler, static_cast<z_off_t>(d.filtered.size()));
    }
    put32(&image, static_cast<std::uint32_t>(adler));
    std::string header;
    put32(&header, static_cast<std::uint32_t>(width));
    put32(&header, static_cast<std::uint32_t>(height));
    // 8 bits, RGB or RGBA, deflate, filters by row, no interlace
    header += std::string(alpha ? "\x08\x06\x00\x00\x00" : "\x08\x02\x00\x00\x00", 5);
    out->assign("\x89PNG\r\n\x1a\n", 8);
    chunk(*z, out, "IHDR", header);
    chunk(*z, out, "IDAT", image);
    chunk(*z, out, "IEND", "");
    return true;
  } catch (const std::bad_alloc &) {
    *why = "there is not memory enough to write it";
    return false;
  }
}
