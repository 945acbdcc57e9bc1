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
// Deflated at zlib's default level, as PNG's writers do; or at its level
// 4, which on a crowd's shades takes a quarter to a third of the time, its
// files 3% to 17% larger: the default's search for matches takes a tenth
// of a million points' picture.
enum class PngDeflate { Default, Faster };
bool png_bytes(const unsigned char *data, int width, int height, int stride, bool alpha, unsigned threads,
               std::string *out, std::string *why, PngDeflate deflate = PngDeflate::Default);
