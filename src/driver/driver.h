// The console driver: the run order, the dialogue and the report.
#pragma once

#include "common/end.h"

// One whole run, from the cleared screen to the released storage. It stops
// at the first stage that meets an end, with that end in ended; after a
// normal end ended is End::None.
void run();

// Tells the end of a run the dialogue's way (its message on standard output,
// or the fault report on standard error), makes sure everything written has
// reached both streams, and returns the exit status: see the table in
// report.cpp. A stream that could not be written turns any end into
// End::WriteFailed, told on standard error.
int report_end(End end);

// Clears the screen the only way the program does: 25 line ends.
void cls();

// Asks for the point file until one opens; sets filename and InFile. Stops
// with ended = End::InputEnded when standard input ends first.
void askfilename();

// Asks for the degree until K < N; sets K. Stops with ended =
// End::InputEnded when standard input ends first.
void askdegree();

// Prints a line end, then "a[i] = <value>" for i = 0..K, six decimals each.
void printresult();
