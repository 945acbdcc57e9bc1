// GSL's least-squares fit of a polynomial, as its users write it: the
// Vandermonde matrix and gsl_multifit_linear (an SVD of the column-scaled
// matrix). For the benchmark beside polyfit; prints a[0] .. a[K], one a
// line, as %.17g.
//
//   gsl_fit FILE K XCOL YCOL   (columns from 1, separated by white space)
#include <gsl/gsl_multifit.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

int main(int argc, char **argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: gsl_fit FILE K XCOL YCOL\n");
    return 2;
  }
  const int k = std::atoi(argv[2]), xc = std::atoi(argv[3]) - 1, yc = std::atoi(argv[4]) - 1;
  std::ifstream in(argv[1]);
  std::vector<double> xs, ys;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::vector<double> row;
    double v;
    while (fields >> v) row.push_back(v);
    if (static_cast<int>(row.size()) <= std::max(xc, yc)) continue;
    xs.push_back(row[static_cast<std::size_t>(xc)]);
    ys.push_back(row[static_cast<std::size_t>(yc)]);
  }
  const std::size_t n = xs.size(), p = static_cast<std::size_t>(k) + 1;
  gsl_matrix *X = gsl_matrix_alloc(n, p), *cov = gsl_matrix_alloc(p, p);
  gsl_vector *y = gsl_vector_alloc(n), *c = gsl_vector_alloc(p);
  for (std::size_t i = 0; i < n; i++) {
    double power = 1;
    for (std::size_t j = 0; j < p; j++, power *= xs[i]) gsl_matrix_set(X, i, j, power);
    gsl_vector_set(y, i, ys[i]);
  }
  double chisq = 0;
  gsl_multifit_linear_workspace *work = gsl_multifit_linear_alloc(n, p);
  if (gsl_multifit_linear(X, y, c, cov, &chisq, work) != 0) return 1;
  for (std::size_t j = 0; j < p; j++) std::printf("%.17g\n", gsl_vector_get(c, j));
  gsl_multifit_linear_free(work);
  return 0;
}
