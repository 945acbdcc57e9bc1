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
// Deflated by zlib's matches at its default level, as PNG's writers do;
// or by runs of a byte alone (Z_RLE), several times faster and about as
// small for an image of a few flat shades, as a crowd's, where the
// matches' search takes a tenth of a million points' picture.
enum class PngDeflate { Matches, Runs };
bool png_bytes(const unsigned char *data, int width, int height, int stride, bool alpha, unsigned threads,
               std::string *out, std::string *why, PngDeflate deflate = PngDeflate::Matches);
