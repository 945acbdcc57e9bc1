// The console driver: the run order, the dialogue and the report.
#pragma once

// One whole run, from the cleared screen to the released storage. Returns
// after a normal end; every other end leaves through end_run.
void run();

// Clears the screen the only way the program does: 25 line ends.
void cls();

// Asks for the point file until one opens; sets filename and InFile.
void askfilename();

// Asks for the degree until K < N; sets K.
void askdegree();

// Prints a line end, then "a[i] = <value>" for i = 0..K, six decimals each.
void printresult();
