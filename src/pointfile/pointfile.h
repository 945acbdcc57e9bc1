// The two passes over the point file InFile: the count pass sees lines, the
// value pass a stream of numbers. Each says how it ended in ended.
#pragma once

// Adds to N one point per line that holds at least one character; an empty
// line is no point. Leaves InFile at the end of its data with the end-of-file
// indicator set, and notes the file's identity for the value pass. Stops with
// ended = End::Unreadable when the file cannot be read, or End::TooManyPoints
// when it holds more than MAXVALUES points: counting stops at the first line
// past the limit, so N never wraps.
void count_num_lines();

// Reads 2 x N numbers from the rewound InFile into x[0], y[0], x[1], y[1],
// ... A read that finds no number leaves its value at the 0 that allocmatrix
// stored; the surplus of a longer file is never read. Rather than fit points
// it never saw, it stops with ended = End::Unreadable when the file turns
// out unreadable (an error, or a rewind that the file did not allow), and
// with End::FileChanged when the file is not, before or after the pass, the
// one the count pass counted.
void readpoints();
