// Where a picture goes: a file that is written whole or not at all. The
// picture is written to a temporary file beside its target and renamed over
// it only after every byte was written and flushed to the disk, so that a
// full disk, a failure or a signal leaves an old file as it was and no half
// picture under the name, and two runs at once never mix their bytes.
#pragma once

#include <functional>
#include <string>

// A picture's form, from its name's ending.
enum class PictureForm { None, Svg, Png, Pdf };
PictureForm picture_form(const std::string &path);

// Whether a picture can be drawn to path at all, before any work is done
// for it: a name ending in .svg, .png or .pdf, in a folder that exists and
// may be written, that is no folder itself. "" where it can, or why not.
std::string target_fault(const std::string &path);

// Whether a and b name one existing file (through links or not), or,
// where neither exists, one name in one folder: two files to be written
// there would be one.
bool same_file(const std::string &a, const std::string &b);

// Writes a file at path through write(fd): write gets a descriptor open on
// the temporary file and returns false (with *why) where it failed. The
// file takes the place of path's (through a link, of the file it names),
// keeping that one's permissions, only if everything succeeded; SIGINT,
// SIGTERM and SIGHUP wait while it is written, and one that came meanwhile
// leaves path as it was and then ends the run as it would have. False with
// *why filled where the file was not put in place.
bool replace_file(const std::string &path, const std::function<bool(int fd, std::string *why)> &write,
                  std::string *why);
