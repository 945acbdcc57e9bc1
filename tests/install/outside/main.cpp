// Fits the line through five points with the installed library.
#include <cstdio>

#include <polyfit/polyfit.h>

int main() {
  polyfit::Options o;
  o.degree = 1;
  const polyfit::Result r = polyfit::fit(polyfit::Data::from_strings({"1", "2", "3", "4", "5"}, {"1", "3", "2", "5", "4"}), o);
  std::printf("%s %s\n", r.coefficients[0].text().c_str(), r.coefficients[1].text().c_str());
}
