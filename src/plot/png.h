// A picture's pixels as a PNG file, its compression split among threads:
// Cairo's own writer deflates the whole image in one stream, a fifth of a
// plot's time. The image is cut into bands of a fixed count of rows, each
// deflated on its own and ended on a byte by a flush, the streams joined
// into one: the same bytes on any count of threads. zlib is loaded when a
// picture is first written, as Cairo is.
#pragma once

#include <string>

// The PNG (8-bit, no interlace) of height rows of width pixels, each a
// 32-bit word in the machine's order, a row every stride bytes from data:
// Cairo's RGB24 (0xXXRRGGBB) as RGB, or with alpha its premultiplied
// ARGB32 as RGBA; on at most `threads` threads (0: as many as the process
// may use). False with *why where zlib cannot be had or memory runs out.
//
// Deflated at zlib's level (0 to 9), not its default of 6, whose search for
// matches took half a picture's time to write: a picture's own at 3, in
// about half the time, its files 2% smaller to 6% larger with dots and 2%
// to 18% larger with a crowd's shades; an SVG's shades at 4, a quarter to
// a third of the time, their files 3% to 17% larger.
constexpr int PNG_PICTURE_LEVEL = 3, PNG_SHADES_LEVEL = 4;
bool png_bytes(const unsigned char *data, int width, int height, int stride, bool alpha, unsigned threads,
               std::string *out, std::string *why, int level = PNG_PICTURE_LEVEL);
