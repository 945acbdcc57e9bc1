// The ways a run can end. The layers that meet an end only name it; the
// front end that drives the run decides how it is told and with what exit
// status (the dialogue's table is in driver/report.cpp).
#pragma once

enum class End {
  None,           // the run goes on, or ended normally
  NoSolution,     // a zero pivot in the elimination
  FaultDomain,    // an invalid operation: 0/0, inf - inf, 0 * inf, ...
  FaultDivZero,   // a non-zero value divided by zero
  FaultOverflow,  // a result too large for single precision
  NoMemory,       // a, b, x, y or the row table could not be allocated
  NoMemoryRows,   // a row of the matrix could not be allocated
  Unreadable,     // the point file cannot be read
  FileChanged,    // the point file changed between its count and its values
  TooManyPoints,  // the point file holds more points than the arrays can
  InputEnded,     // standard input ended before an answer
  WriteFailed,    // standard output or standard error could not be written
};
