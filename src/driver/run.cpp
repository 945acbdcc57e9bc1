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
  count_num_lines();
  std::printf("\nNumber of points: N=%d", N);
  askdegree();
  allocmatrix();
  text_rewind(InFile);  // the count pass left the end-of-file indicator set
  readmatrix();
  diagonal();
  text_close(InFile);
  gauss();
  printresult();
  freematrix();
}
