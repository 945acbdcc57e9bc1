// Scratch files for tests: each test writes its fixtures into a directory of
// its own, removed when the test program ends.
#pragma once

#include <string>

// The test program's scratch directory, created on first use.
const std::string &scratch_dir();

// Writes content (bytes, NULs included) to a new file in the scratch
// directory and returns its path.
std::string scratch_file(const std::string &content);
