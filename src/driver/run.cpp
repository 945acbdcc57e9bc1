// The fixed order of one run, and the report of the coefficients.
#include <cstdio>

#include "driver/driver.h"
#include "pointfile/pointfile.h"
#include "pointfile/textfile.h"
#include "solver/fitstate.h"
#include "solver/fparith.h"
#include "solver/solver.h"

void cls() {
  for (int16_t i = 0; i < 25; i++) std::printf("\n");
}

void printresult() {
  std::printf("\n");
  for (int16_t i = 0; i <= K; i++)
    std::printf("a[%d] = %f\n", i, static_cast<double>(a[i]));
}

void run() {
  fault_arm();
  cls();
  askfilename();
  if (ended != End::None) return;
  count_num_lines();
  if (ended != End::None) return;
  std::printf("\nNumber of points: N=%d", N);
  askdegree();
  if (ended != End::None) return;
  allocmatrix();
  if (ended != End::None) return;
  text_rewind(InFile);  // the count pass left the end-of-file indicator set
  readmatrix();
  if (ended != End::None) return;
  diagonal();
  text_close(InFile);
  gauss();
  if (ended != End::None) return;
  printresult();
  freematrix();
}
